// The quoted command line on Windows itself: CommandLineToArgvW and a real
// child (the stand-in, through its C runtime) get back exactly the arguments.
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include "platform/dos_command/command_line.h"

#include <windows.h>
#include <shellapi.h>

namespace {

QString standin() { return QStringLiteral(QUINTREL_STANDIN); }

std::vector<std::string> utf8(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

QStringList systemSplit(const std::string &line)
{
    int argc = 0;
    LPWSTR *argv = ::CommandLineToArgvW(QString::fromStdString(line).toStdWString().c_str(), &argc);
    QStringList out;
    for (int i = 0; argv && i < argc; ++i)
        out << QString::fromWCharArray(argv[i]);
    ::LocalFree(argv);
    return out;
}

} // namespace

class tst_CommandLineWin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyShortArgumentSplitsBack();
    void childGetsEachArgument_data();
    void childGetsEachArgument();
};

void tst_CommandLineWin::everyShortArgumentSplitsBack()
{
    const QString alphabet = QStringLiteral("a \"\\\tç");
    QStringList all{QString()};
    for (qsizetype begin = 0, length = 1; length <= 4; ++length) {
        const qsizetype end = all.size();
        for (qsizetype i = begin; i < end; ++i)
            for (QChar c : alphabet)
                all << all[i] + c;
        begin = end;
    }
    for (const QString &arg : all) {
        const QStringList argv{QStringLiteral("C:\\p q\\python.exe"), QStringLiteral("\\"), arg, QStringLiteral("\"")};
        const auto line = command_line::join(utf8(argv));
        QVERIFY(line);
        QCOMPARE(systemSplit(*line), argv);
    }
}

void tst_CommandLineWin::childGetsEachArgument_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("launch") << QStringList{QStringLiteral("C:\\Zope Site\\z2.py"),
                                           QStringLiteral("-D"),
                                           QStringLiteral("-L"),
                                           QStringLiteral("portuguese"),
                                           QStringLiteral("-X"),
                                           QStringLiteral("-w"),
                                           QStringLiteral("-"),
                                           QStringLiteral("-f"),
                                           QStringLiteral("-"),
                                           QStringLiteral("-W"),
                                           QStringLiteral("-")};
    QTest::newRow("empty fields") << QStringList{QString(), QStringLiteral("-w"), QString(), QStringLiteral("-f"),
                                                 QString()};
    QTest::newRow("blanks and tabs") << QStringList{
        QStringLiteral("z2.py"), QStringLiteral("-L"), QStringLiteral("8 0"), QStringLiteral("-f"),
        QStringLiteral(" "),     QStringLiteral("-W"), QStringLiteral("a\tb")};
    QTest::newRow("quotes") << QStringList{QStringLiteral("z2.py"), QStringLiteral("-L"),   QStringLiteral("\""),
                                           QStringLiteral("-f"),    QStringLiteral("\"\""), QStringLiteral("-W"),
                                           QStringLiteral("a\"b\"")};
    QTest::newRow("backslashes") << QStringList{QStringLiteral("z2.py"),
                                                QStringLiteral("-L"),
                                                QStringLiteral("C:\\Zope\\"),
                                                QStringLiteral("-f"),
                                                QStringLiteral("C:\\Zope Site\\"),
                                                QStringLiteral("-W"),
                                                QStringLiteral("\\\\\""),
                                                QStringLiteral("--user"),
                                                QStringLiteral("\\\\")};
    QTest::newRow("accents") << QStringList{QStringLiteral("C:\\Configuração\\z2.py"), QStringLiteral("-L"),
                                            QStringLiteral("português")};
}

// The stand-in prints the arguments after its first one as a JSON list; each
// field goes after an option that takes a value, as the stand-in refuses others.
void tst_CommandLineWin::childGetsEachArgument()
{
    QFETCH(QStringList, fields);
    const QStringList argv = QStringList{standin()} + fields + QStringList{QStringLiteral("--exit")};
    const auto line = command_line::join(utf8(argv));
    QVERIFY(line);
    std::wstring commandLine = QString::fromStdString(*line).toStdWString();
    QProcess child;
    // Our command line exactly, not QProcess's own quoting of the list.
    child.setCreateProcessArgumentsModifier(
        [&](QProcess::CreateProcessArguments *a) { a->arguments = commandLine.data(); });
    child.start(standin(), {});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    const QByteArray out = child.readAllStandardOutput();
    const qsizetype at = out.indexOf("args: ");
    QVERIFY(at >= 0);
    const QByteArray list = out.mid(at + 6, out.indexOf("\r\n", at) - at - 6);
    QStringList got;
    for (const auto &v : QJsonDocument::fromJson(list).array())
        got << v.toString();
    QCOMPARE(got, fields.mid(1) + QStringList{QStringLiteral("--exit")});
    QCOMPARE(systemSplit(*line), argv);
}

QTEST_GUILESS_MAIN(tst_CommandLineWin)
#include "tst_command_line_win.moc"
