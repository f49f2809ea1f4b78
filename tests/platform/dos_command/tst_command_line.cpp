// The command line of a Windows child: each argument comes back whole from the
// splitting rules of the Microsoft C runtime, whatever it holds.
#include <QTest>

#include "platform/dos_command/command_line.h"

namespace {

// The C runtime's splitting, from its documented rules: the program name up to
// the next double quote (or blank, when unquoted); then 2n backslashes and a
// double quote give n backslashes and open or close quoting, 2n+1 give n and a
// literal double quote, backslashes before anything else are literal, and two
// double quotes inside quoting are one literal double quote.
std::vector<std::string> split(std::string_view line)
{
    std::vector<std::string> args;
    std::size_t i = 0;
    std::string name;
    if (i < line.size() && line[i] == '"') {
        for (++i; i < line.size() && line[i] != '"'; ++i)
            name.push_back(line[i]);
        if (i < line.size())
            ++i;
    } else {
        for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i)
            name.push_back(line[i]);
    }
    args.push_back(name);
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            return args;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t n = 0;
            while (i < line.size() && line[i] == '\\')
                ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(n / 2, '\\');
                if (n % 2) {
                    arg.push_back('"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg.push_back('"');
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(n, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
                    arg.push_back(line[i++]);
            }
        }
        args.push_back(arg);
    }
}

QStringList qt(const std::vector<std::string> &v)
{
    QStringList out;
    for (const auto &s : v)
        out << QString::fromStdString(s);
    return out;
}

} // namespace

class tst_CommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quoteArgument_data();
    void quoteArgument();
    void joinRefuses_data();
    void joinRefuses();
    void everyShortArgumentComesBack();
    void launchArgumentsComeBack();
};

void tst_CommandLine::quoteArgument_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << QStringLiteral("-D") << QStringLiteral("-D");
    QTest::newRow("empty") << QString() << QStringLiteral("\"\"");
    QTest::newRow("blank") << QStringLiteral("C:\\Program Files\\z2.py")
                           << QStringLiteral("\"C:\\Program Files\\z2.py\"");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("\"a\tb\"");
    QTest::newRow("line feed") << QStringLiteral("a\nb") << QStringLiteral("\"a\nb\"");
    QTest::newRow("quote") << QStringLiteral("8\"0") << QStringLiteral("\"8\\\"0\"");
    QTest::newRow("backslashes inside stay") << QStringLiteral("C:\\Zope\\z2.py") << QStringLiteral("C:\\Zope\\z2.py");
    QTest::newRow("trailing backslash, no quoting") << QStringLiteral("C:\\Zope\\") << QStringLiteral("C:\\Zope\\");
    QTest::newRow("trailing backslash, quoted")
        << QStringLiteral("C:\\Zope Site\\") << QStringLiteral("\"C:\\Zope Site\\\\\"");
    QTest::newRow("backslashes before a quote") << QStringLiteral("a\\\\\"b") << QStringLiteral("\"a\\\\\\\\\\\"b\"");
    QTest::newRow("only a quote") << QStringLiteral("\"") << QStringLiteral("\"\\\"\"");
    QTest::newRow("non-ASCII untouched") << QStringLiteral("acentuação") << QStringLiteral("acentuação");
}

void tst_CommandLine::quoteArgument()
{
    QFETCH(QString, argument);
    QFETCH(QString, quoted);
    QCOMPARE(QString::fromStdString(command_line::quoteArgument(argument.toStdString())), quoted);
}

void tst_CommandLine::joinRefuses_data()
{
    QTest::addColumn<QStringList>("argv");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("empty program") << QStringList{QString(), QStringLiteral("z2.py")};
    QTest::newRow("quote in the program") << QStringList{QStringLiteral("C:\\a\"b\\python.exe")};
}

void tst_CommandLine::joinRefuses()
{
    QFETCH(QStringList, argv);
    std::vector<std::string> v;
    for (const QString &a : argv)
        v.push_back(a.toStdString());
    QVERIFY(!command_line::join(v));
}

// Every argument of up to four characters from the ones that matter, alone and
// between two others, splits back to itself.
void tst_CommandLine::everyShortArgumentComesBack()
{
    const std::string alphabet = "a \"\\\t";
    std::vector<std::string> all{""};
    for (std::size_t begin = 0, length = 1; length <= 4; ++length) {
        const std::size_t end = all.size();
        for (std::size_t i = begin; i < end; ++i)
            for (char c : alphabet)
                all.push_back(all[i] + c);
        begin = end;
    }
    for (const std::string &arg : all) {
        for (const auto &argv : {std::vector<std::string>{"C:\\p\\python.exe", arg},
                                 std::vector<std::string>{"C:\\p\\python.exe", "\\", arg, "\""}}) {
            const auto line = command_line::join(argv);
            QVERIFY(line);
            if (split(*line) != argv)
                QFAIL(qPrintable(
                    QStringLiteral("[%1] became [%2]").arg(qt(argv).join(u'|'), qt(split(*line)).join(u'|'))));
        }
    }
}

void tst_CommandLine::launchArgumentsComeBack()
{
    const std::vector<std::string> argv = {"C:\\Program Files\\Python\\python.exe",
                                           "C:\\Zope Site\\bin\\",
                                           "-D",
                                           "-L",
                                           "portuguese",
                                           "-X",
                                           "-w",
                                           "",
                                           "-f",
                                           "2 1",
                                           "-W",
                                           "8\"0"};
    const auto line = command_line::join(argv);
    QVERIFY(line);
    QCOMPARE(QString::fromStdString(*line),
             QStringLiteral("\"C:\\Program Files\\Python\\python.exe\" \"C:\\Zope Site\\bin\\\\\" "
                            "-D -L portuguese -X -w \"\" -f \"2 1\" -W \"8\\\"0\""));
    QCOMPARE(split(*line), argv);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_command_line.moc"
