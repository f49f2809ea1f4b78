// The quoted command line on Windows itself: CommandLineToArgvW and a real
// child (the stand-in, through its C runtime) get back exactly the arguments.
// A batch file in the interpreter's place, started by the component with
// hostile fields: cmd.exe runs no command of theirs, each field arrives whole
// in the program the batch file hands them to, and what cmd.exe cannot be
// given is refused with a message.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/dos_command/command_line.h"
#include "platform/dos_command/dos_command.h"

#include <windows.h>
#include <shellapi.h>

namespace {

// The path comes from a macro set by the build, which must expand to a string literal because
// QStringLiteral accepts nothing else.
QString standin() { return QStringLiteral(QUINTREL_STANDIN); }

// toStdString encodes as UTF-8, the form handed to command_line::join; systemSplit and
// childGetsEachArgument decode the joined line with fromStdString, so accents survive the round
// trip.
std::vector<std::string> utf8(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

// Gives Windows' own reading of a joined line, to compare with the list that went in. A failed
// call leaves argv null and yields an empty list, which then fails the caller's comparison.
QStringList systemSplit(const std::string &line)
{
    int argc = 0;
    // The temporary wide string lives until the end of this statement, long enough for the call.
    // The strings in argv sit in one block that Windows allocates, so they are copied out before
    // LocalFree releases it.
    LPWSTR *argv = ::CommandLineToArgvW(QString::fromStdString(line).toStdWString().c_str(), &argc);
    QStringList out;
    for (int i = 0; argv && i < argc; ++i)
        out << QString::fromWCharArray(argv[i]);
    ::LocalFree(argv);
    return out;
}

// The JSON list of the stand-in's "args: " line.
QStringList argsOf(const QByteArray &listText)
{
    QStringList got;
    for (const auto &v : QJsonDocument::fromJson(listText).array())
        got << v.toString();
    return got;
}

// True only if the file opened and took every byte. The count is compared in UTF-8 bytes, not
// characters, and without the Text flag the "\r\n" in a batch file is written as it stands.
bool writeText(const QString &file, const QString &text)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
}

// The fields as the window passes them, with the interpreter first.
QStringList launchArguments(const QString &python, const QString &z2, const QString &http, const QString &ftp,
                            const QString &webdav)
{
    // Positions matter: python is 0, z2 is 1, http is 7, ftp is 9 and webdav is 11. The component
    // run and the refusal test pick 0, 1 and 7 by index, so an option added before http must be
    // matched there.
    return {python,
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
}

// What a run of the component brought: its lines when it ended, its errors.
struct Run
{
    QList<QByteArray> lines;
    QStringList errors;
};

Run runThroughTheComponent(const QStringList &arguments)
{
    Run run;
    TDosCommand command;
    bool ended = false;
    QObject::connect(&command, &TDosCommand::OnError, &command, [&](QObject *, const QString &m) { run.errors << m; });
    QObject::connect(&command, &TDosCommand::OnTerminated, &command, [&] { ended = true; });
    command.CommandLine = QStringLiteral("\"%1\" \"%2\" -w %3").arg(arguments[0], arguments[1], arguments[7]);
    command.Arguments = arguments;
    command.Execute();
    if (!QTest::qWaitFor([&] { return ended || !run.errors.isEmpty(); }, 60000))
        run.errors << QStringLiteral("no end of the run");
    const TConsoleLinesPtr lines = command.ConsoleLines();
    lines->forEach(0, lines->Count(), [&](qsizetype, QByteArrayView v) { run.lines.append(v.toByteArray()); });
    return run;
}

} // namespace

// Qt Test calls initTestCase first, wherever it is declared, and init before each data row. The
// data functions can therefore name files under tmp_, and the batch files exist by the time a row
// runs.
class tst_CommandLineWin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyShortArgumentSplitsBack();
    void childGetsEachArgument_data();
    void childGetsEachArgument();
    void initTestCase();
    // Clears the trace of the row before, so that a command run by one row can't fail the next.
    // The file is normally absent, and the result of the removal doesn't matter.
    void init() { QFile::remove(marked()); }
    void batchFileGetsTheFieldsWhole_data();
    void batchFileGetsTheFieldsWhole();
    void batchFileRefusesWhatCmdWouldRead_data();
    void batchFileRefusesWhatCmdWouldRead();

private:
    // Backslashes are needed because these paths end up in cmd.exe text, where a forward slash can
    // be read as the start of a switch.
    QString native(const QString &relative) const { return QDir::toNativeSeparators(tmp_.filePath(relative)); }
    // A command that runs only if cmd.exe reads a field as its own.
    QString mark() const { return native(QStringLiteral("rt/mark.bat")); }
    // The existence of this file is the evidence that cmd.exe acted on a field: mark.bat creates
    // it, and so would a redirection to it.
    QString marked() const { return native(QStringLiteral("marked.txt")); }

    // Created with the test object and removed with it, together with the batch files and whatever
    // the runs leave inside.
    QTemporaryDir tmp_;
};

// Tries every string of up to four characters over six that matter to quoting: 1 + 6 + 36 + 216 +
// 1296 = 1555 arguments, the empty one included.
void tst_CommandLineWin::everyShortArgumentSplitsBack()
{
    const QString alphabet = QStringLiteral("a \"\\\tç");
    QStringList all{QString()};
    // The range from begin to end holds the strings of the previous length. Length 1 extends the
    // empty string at index 0 into six; length 2 then extends indexes 1 to 6 into 36 more.
    for (qsizetype begin = 0, length = 1; length <= 4; ++length) {
        // Taken before the inner loops, since the list grows while it is read; testing against the
        // live size would never finish.
        const qsizetype end = all.size();
        for (qsizetype i = begin; i < end; ++i)
            for (QChar c : alphabet)
                all << all[i] + c;
        begin = end;
    }
    for (const QString &arg : all) {
        // The neighbours expose a quoting slip. The program path has a blank and must be quoted,
        // and a stray quote or a miscounted backslash in arg would swallow or alter the lone
        // backslash before it or the lone quote after it.
        const QStringList argv{QStringLiteral("C:\\p q\\python.exe"), QStringLiteral("\\"), arg, QStringLiteral("\"")};
        const auto line = command_line::join(utf8(argv));
        QVERIFY(line);
        QCOMPARE(systemSplit(*line), argv);
    }
}

// The first field stands where the script goes, and the child does not list it; only the system
// split checks it. The fields after it are checked by both parsers.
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
    // An empty argument survives only as a pair of quotes; left bare it would vanish and shift the
    // ones after it.
    QTest::newRow("empty fields") << QStringList{QString(), QStringLiteral("-w"), QString(), QStringLiteral("-f"),
                                                 QString()};
    QTest::newRow("blanks and tabs") << QStringList{
        QStringLiteral("z2.py"), QStringLiteral("-L"), QStringLiteral("8 0"), QStringLiteral("-f"),
        QStringLiteral(" "),     QStringLiteral("-W"), QStringLiteral("a\tb")};
    QTest::newRow("quotes") << QStringList{QStringLiteral("z2.py"), QStringLiteral("-L"),   QStringLiteral("\""),
                                           QStringLiteral("-f"),    QStringLiteral("\"\""), QStringLiteral("-W"),
                                           QStringLiteral("a\"b\"")};
    // Backslashes are literal unless a quote follows. "C:\Zope Site\" needs quotes for its blank,
    // so its last backslash must be doubled or it would escape the closing quote. Two backslashes
    // and a quote become five backslashes and a quote: each one doubled, plus one for the quote
    // itself.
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
    // The closing --exit comes back in the child's list too, so the expected list has it as well.
    const QStringList argv = QStringList{standin()} + fields + QStringList{QStringLiteral("--exit")};
    const auto line = command_line::join(utf8(argv));
    QVERIFY(line);
    // A named, writable string: CreateProcessW may modify its command line buffer, and the
    // modifier below keeps a pointer into it while start() runs.
    std::wstring commandLine = QString::fromStdString(*line).toStdWString();
    QProcess child;
    // Our command line exactly, not QProcess's own quoting of the list.
    child.setCreateProcessArgumentsModifier(
        [&](QProcess::CreateProcessArguments *a) { a->arguments = commandLine.data(); });
    // The list stays empty because the modifier replaces the arguments QProcess would build from
    // it.
    child.start(standin(), {});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    const QByteArray out = child.readAllStandardOutput();
    const qsizetype at = out.indexOf("args: ");
    QVERIFY(at >= 0);
    // The list starts 6 bytes after "args: " begins and stops at the line's CRLF. With the marker
    // at 10 and the CRLF at 40, that is 40 - 10 - 6 = 24 bytes from position 16.
    const QByteArray list = out.mid(at + 6, out.indexOf("\r\n", at) - at - 6);
    QStringList got;
    for (const auto &v : QJsonDocument::fromJson(list).array())
        got << v.toString();
    QCOMPARE(got, fields.mid(1) + QStringList{QStringLiteral("--exit")});
    // The same line through the other parser, this time with the program and the script, which the
    // child's list leaves out.
    QCOMPARE(systemSplit(*line), argv);
}

// The batch files: python.bat (and its copies) hands its arguments to the
// stand-in after "--user", so that the stand-in lists every one of them, as
// a python.bat that wraps python.exe hands them on with %*.
void tst_CommandLineWin::initTestCase()
{
    QVERIFY(tmp_.isValid());
    // cmd.exe splits an unquoted command at a blank: mark.bat's own path has none.
    QVERIFY2(!mark().contains(u' '), qPrintable(mark()));
    QVERIFY(QDir().mkpath(tmp_.filePath(QStringLiteral("rt"))));
    QVERIFY(QDir().mkpath(tmp_.filePath(QStringLiteral("R&D"))));
    const QString python =
        QStringLiteral("@echo off\r\n\"%1\" script --user %* --exit\r\n").arg(QDir::toNativeSeparators(standin()));
    for (const char *name : {"rt/python.bat", "rt/python.cmd", "R&D/python.bat"})
        QVERIFY(writeText(tmp_.filePath(QString::fromLatin1(name)), python));
    QVERIFY(writeText(tmp_.filePath(QStringLiteral("rt/mark.bat")),
                      QStringLiteral("@echo marked> \"%1\"\r\n").arg(marked())));
    // Set before any component is made, so whatever this process or its children look up under
    // this variable lands in tmp_.
    qputenv("LOCALAPPDATA", native(QStringLiteral("local")).toUtf8());
}

void tst_CommandLineWin::batchFileGetsTheFieldsWhole_data()
{
    QTest::addColumn<QString>("python");
    QTest::addColumn<QStringList>("fields"); // z2.py, HTTP, FTP, WebDAV
    const QString bat = native(QStringLiteral("rt/python.bat"));
    const QString m = mark();
    const QString rd = QStringLiteral("C:\\R&D\\z2.py");
    // If the "&" stood outside quotes, cmd.exe would end the python.bat command at "80" and run
    // mark.bat as a second one.
    QTest::newRow("command after the port")
        << bat << QStringList{rd, QStringLiteral("80&") + m, QStringLiteral("21"), QStringLiteral("-")};
    // The field's own quotes would close those put around it and leave the "&" bare, so quoting
    // the field without treating its inner quotes is not enough.
    QTest::newRow("quotes around a command") << bat
                                             << QStringList{rd, QStringLiteral("x\" & ") + m + QStringLiteral(" & \""),
                                                            QStringLiteral("21"), QStringLiteral("-")};
    // The last field redirects straight to marked.txt, so the same check catches it without
    // mark.bat running.
    QTest::newRow("pipe, redirection, caret")
        << bat << QStringList{rd, QStringLiteral("a|") + m, QStringLiteral("^&") + m, QStringLiteral(">") + marked()};
    // Exclamation marks matter only under delayed expansion, and cmd.exe splits batch parameters
    // at commas, semicolons, equals signs and tabs as well as blanks.
    QTest::newRow("exclamation marks, parentheses, delimiters")
        << bat
        << QStringList{QStringLiteral("!PATH!"), QStringLiteral("(") + m + u')', QStringLiteral("a,b;c=d"),
                       QStringLiteral("a\tb")};
    QTest::newRow("quotes, backslashes, empty")
        << bat
        << QStringList{QStringLiteral("C:\\Zope Site\\"), QString(), QStringLiteral("\\\\\""), QStringLiteral("\"")};
    QTest::newRow("accents") << bat
                             << QStringList{QStringLiteral("C:\\Configuração\\z2.py"), QStringLiteral("português"),
                                            QStringLiteral("21"), QStringLiteral("-")};
    // Here the batch file's own path holds the "&", so the program name needs the same care as the
    // fields.
    QTest::newRow("batch file in a folder with an ampersand")
        << native(QStringLiteral("R&D/python.bat"))
        << QStringList{rd, QStringLiteral("80&") + m, QStringLiteral("21"), QStringLiteral("-")};
    QTest::newRow("cmd file") << native(QStringLiteral("rt/python.cmd"))
                              << QStringList{rd, QStringLiteral("80&") + m, QStringLiteral("21"), QStringLiteral("-")};
    // Windows ignores case and drops trailing dots and blanks from a file name, so this opens
    // rt/python.bat although the text doesn't end in ".bat".
    QTest::newRow("upper case, trailing dot and blank")
        << native(QStringLiteral("rt/PYTHON.BAT. "))
        << QStringList{rd, QStringLiteral("80&") + m, QStringLiteral("21"), QStringLiteral("-")};
}

void tst_CommandLineWin::batchFileGetsTheFieldsWhole()
{
    QFETCH(QString, python);
    QFETCH(QStringList, fields);
    const QStringList arguments = launchArguments(python, fields[0], fields[1], fields[2], fields[3]);
    const Run run = runThroughTheComponent(arguments);
    QCOMPARE(run.errors, QStringList());
    // Checked before the list, so that a command that ran is reported as such and not as a mere
    // difference in arguments.
    QVERIFY2(!QFile::exists(marked()), "cmd.exe ran a command from a field");
    const auto line = std::find_if(run.lines.begin(), run.lines.end(),
                                   [](const QByteArray &l) { return l.startsWith("args: "); });
    QVERIFY2(line != run.lines.end(), run.lines.join('\n').constData());
    QCOMPARE(argsOf(line->mid(6)),
             QStringList{QStringLiteral("--user")} + arguments.mid(1) + QStringList{QStringLiteral("--exit")});
}

// Each row but the last must be refused for its text alone, with a batch file that does exist.
void tst_CommandLineWin::batchFileRefusesWhatCmdWouldRead_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // after the command line
    const QString bat = native(QStringLiteral("rt/python.bat"));
    const QString m = mark();
    const QString refused = QStringLiteral(": um arquivo batch não pode receber um argumento que tenha um \"%\", uma "
                                           "quebra de linha ou um caractere NUL: o cmd.exe, que o executa, os leria "
                                           "por regras próprias.");
    const QString z2 = QStringLiteral("C:\\Zope\\z2.py");
    QTest::newRow("line break after the port")
        << launchArguments(bat, z2, QStringLiteral("80\r\n") + m, QStringLiteral("21"), QStringLiteral("-")) << refused;
    // A line feed alone must be refused too; a check for the CRLF pair would let this row through.
    QTest::newRow("line feed after the port")
        << launchArguments(bat, z2, QStringLiteral("80\n") + m, QStringLiteral("21"), QStringLiteral("-")) << refused;
    QTest::newRow("variable in the path") << launchArguments(bat, QStringLiteral("%TEMP%\\z2.py"), QStringLiteral("80"),
                                                             QStringLiteral("21"), QStringLiteral("-"))
                                          << refused;
    // Wine's cmd.exe expands the text of %* once more: "%*" there would be the
    // arguments again, and the quotes of the second copy would leave "&" outside.
    QTest::newRow("parameters") << launchArguments(bat, z2, QStringLiteral("%*"), QStringLiteral("21"),
                                                   QStringLiteral("&") + m)
                                << refused;
    // Wine's cmd.exe takes a lone "%" up to the next ":" for a variable, quotes and all.
    QTest::newRow("lone percent") << launchArguments(bat, QStringLiteral("%"), z2, QStringLiteral("21"),
                                                     QStringLiteral("&") + m)
                                  << refused;
    // Its fields are harmless, so the only thing left to report is the absent file, with a message
    // other than the refusal.
    QTest::newRow("missing batch file") << launchArguments(native(QStringLiteral("rt/missing.bat")), z2,
                                                           QStringLiteral("80"), QStringLiteral("21"),
                                                           QStringLiteral("-"))
                                        << QStringLiteral(" doesn't exist.");
}

void tst_CommandLineWin::batchFileRefusesWhatCmdWouldRead()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const Run run = runThroughTheComponent(arguments);
    // The count comes first so that the index below is valid. A run that hung also has one error,
    // but its text differs and fails the next comparison.
    QCOMPARE(run.errors.size(), 1);
    QCOMPARE(run.errors[0],
             QStringLiteral("\"%1\" \"%2\" -w %3").arg(arguments[0], arguments[1], arguments[7]) + error);
    // No output at all, not even a list with altered fields, is allowed from a refused launch.
    QCOMPARE(run.lines, QList<QByteArray>());
    QVERIFY2(!QFile::exists(marked()), "cmd.exe ran a command from a field");
}

// No window is needed, but the component's signals and the timed wait need the event loop of the
// core application this macro makes.
QTEST_GUILESS_MAIN(tst_CommandLineWin)
#include "tst_command_line_win.moc"
