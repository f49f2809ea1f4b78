// The launch command: what is run (one argument per field, as typed) and the
// display form the operator reads.
#include <QtTest>

#include "server/launch_command.h"

// Checks two renderings of the same five launch fields: the display text and the argument list. Qt
// Test calls the data function first, then runs the test function once for each row, with that
// row's values fetched by column name. A row spells out only the display text; the expected
// arguments are assembled from its input fields.
class TestLaunchCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void command_data();
    void command();
};

void TestLaunchCommand::command_data()
{
    QTest::addColumn<QString>("python");
    QTest::addColumn<QString>("z2");
    QTest::addColumn<QString>("http");
    QTest::addColumn<QString>("ftp");
    QTest::addColumn<QString>("webdav");
    QTest::addColumn<QString>("display");

    // The literals hold UTF-8, so the 8-bit row's "ç" and "ã" would be garbled by a Latin-1
    // conversion.
    const auto s = [](const char *t) { return QString::fromUtf8(t); };
    QTest::newRow("example") << s(R"(C:\Python\python.exe)") << s(R"(C:\Zope\z2.py)") << s("80") << s("21") << s("-")
                             << s(R"("C:\Python\python.exe" "C:\Zope\z2.py" -D -L portuguese -X -w 80 -f 21 -W -)");
    QTest::newRow("blanks in paths")
        << s(R"(C:\Program Files\Python\python.exe)") << s(R"(C:\Meu Zope\z2.py)") << s("8080") << s("8021")
        << s("8090")
        << s(R"("C:\Program Files\Python\python.exe" "C:\Meu Zope\z2.py" -D -L portuguese -X -w 8080 -f 8021 -W 8090)");
    // Quotes inside a path are not escaped in the display form, so this z2 value reads there like
    // a path followed by -X and an empty argument.
    QTest::newRow("quote in a path")
        << s(R"(/opt/py"thon/bin/python3)") << s(R"(/srv/zo"pe/z2.py" -X ")") << s("80") << s("21") << s("-")
        << s(R"("/opt/py"thon/bin/python3" "/srv/zo"pe/z2.py" -X "" -D -L portuguese -X -w 80 -f 21 -W -)");
    // An empty port keeps its place: two blanks stand between -w and -f.
    QTest::newRow("empty HTTP port") << s("python") << s("z2.py") << s("") << s("21") << s("-")
                                     << s(R"("python" "z2.py" -D -L portuguese -X -w  -f 21 -W -)");
    QTest::newRow("all empty") << s("") << s("") << s("") << s("") << s("")
                               << s(R"("" "" -D -L portuguese -X -w  -f  -W )");
    // The display shows "80 -X" unquoted, like two arguments, while the list must hold it as one.
    QTest::newRow("port with a blank") << s("python") << s("z2.py") << s("80 -X") << s(" 21") << s("- ")
                                       << s(R"("python" "z2.py" -D -L portuguese -X -w 80 -X -f  21 -W - )");
    QTest::newRow("8-bit text")
        << s("/usr/bin/python3") << s("/srv/configuração/z2.py") << s("80") << s("21") << s("-")
        << s(R"("/usr/bin/python3" "/srv/configuração/z2.py" -D -L portuguese -X -w 80 -f 21 -W -)");
}

void TestLaunchCommand::command()
{
    QFETCH(QString, python);
    QFETCH(QString, z2);
    QFETCH(QString, http);
    QFETCH(QString, ftp);
    QFETCH(QString, webdav);
    QFETCH(QString, display);

    // Initialised by position: all five are QString, so swapped ports would still compile.
    const launch_command::Fields f{python, z2, http, ftp, webdav};
    QCOMPARE(launch_command::displayForm(f), display);
    // Every field is exactly one argument, whatever it holds.
    const QStringList expected{python,
                               z2,
                               QStringLiteral("-D"),
                               QStringLiteral("-L"),
                               QStringLiteral("portuguese"),
                               QStringLiteral("-X"),
                               QStringLiteral("-w"),
                               http,
                               QStringLiteral("-f"),
                               ftp,
                               QStringLiteral("-W"),
                               webdav};
    // The list begins with the interpreter itself, not with its first argument.
    QCOMPARE(launch_command::arguments(f), expected);
}

QTEST_APPLESS_MAIN(TestLaunchCommand)
#include "tst_launch_command.moc"
