// The console-command component on Windows with real children: the stand-in
// for python.exe on z2.py, and cmd.exe for the environment and the folder. The
// child outlives the component and this program (also killed), its output
// drained into the run's log in %LOCALAPPDATA%\Quintrel\console.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "platform/dos_command/console_process.h"
#include "platform/dos_command/dos_command.h"

#include <windows.h>

namespace {

// How long a child may take to start and write. A start takes well under a
// second, but once, beside the rest of the suite, this test took three minutes
// under Wine instead of three seconds, giving up a start after one: the
// failure then tells what was seen rather than only that the wait ran out.
constexpr int kStartTimeout = 180000;

QString standin() { return QStringLiteral(QUINTREL_STANDIN); }

QStringList standinArgs(const QStringList &extra)
{
    return QStringList{standin(),
                       QStringLiteral("C:\\Zope Site\\z2.py"),
                       QStringLiteral("-D"),
                       QStringLiteral("-L"),
                       QStringLiteral("portuguese"),
                       QStringLiteral("-X"),
                       QStringLiteral("-w"),
                       QStringLiteral("-"),
                       QStringLiteral("-f"),
                       QStringLiteral("2 1"),
                       QStringLiteral("-W"),
                       QStringLiteral("8\"0")} +
           extra;
}

QList<QByteArray> linesOf(const TConsoleLinesPtr &lines)
{
    QList<QByteArray> out;
    lines->forEach(0, lines->Count(), [&](qsizetype, QByteArrayView v) { out.append(v.toByteArray()); });
    return out;
}

QByteArray contents(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Exit code of a process by its id once it has ended; -1 while it runs or when it cannot be seen.
struct Process
{
    HANDLE h = nullptr;
    explicit Process(qint64 pid) : h(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid)))
    {}
    ~Process()
    {
        if (h)
            ::CloseHandle(h);
    }
    bool running() const { return h && ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT; }
    long exitCode() const
    {
        DWORD code = 0;
        return h && !running() && ::GetExitCodeProcess(h, &code) ? long(code) : -1;
    }
};

// The helper mode of this executable: a program that starts a child and is then killed.
int helper(const QStringList &args)
{
    TDosCommand command;
    command.CommandLine = QStringLiteral("helper");
    command.Arguments = args;
    QObject::connect(&command, &TDosCommand::OnNewLine, &command, [](QObject *, const QByteArray &line, TOutputType) {
        if (line.startsWith("tick"))
            std::fputs("running\n", stdout), std::fflush(stdout);
    });
    command.Execute();
    return QCoreApplication::exec(); // until it is killed
}

} // namespace

class tst_DosCommandWin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void linesOfTheChild();
    void cannotStart_data();
    void cannotStart();
    void environmentAndFolder();
    void childOutlivesTheComponent();
    void childOutlivesAKilledProgram();

private:
    QStringList drainFiles() const
    {
        return QDir(local_ + QStringLiteral("/Quintrel/console")).entryList({QStringLiteral("*.log")}, QDir::Files);
    }
    QString drainFile() const { return local_ + QStringLiteral("/Quintrel/console/") + drainFiles().value(0); }
    qint64 pidOf(const QString &pidFile) const { return contents(pidFile).toLongLong(); }

    std::unique_ptr<QTemporaryDir> tmp_;
    QString local_;
};

void tst_DosCommandWin::init()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    local_ = tmp_->filePath(QStringLiteral("local"));
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(local_).toUtf8());
}

void tst_DosCommandWin::cleanup() { tmp_.reset(); }

void tst_DosCommandWin::linesOfTheChild()
{
    QStringList notices;
    auto owned = std::make_unique<TDosCommand>();
    TDosCommand &command = *owned;
    connect(&command, &TDosCommand::OnError, this, [&](QObject *, const QString &m) { notices << m; });
    int terminated = 0;
    QList<QByteArray> complete;
    connect(&command, &TDosCommand::OnNewLine, this, [&](QObject *, const QByteArray &line, TOutputType type) {
        if (type == TOutputType::CompleteLine)
            complete << line;
    });
    connect(&command, &TDosCommand::OnTerminated, this, [&] { ++terminated; });
    command.CommandLine = QStringLiteral("\"standin\"");
    command.Arguments = standinArgs({QStringLiteral("--exit")});
    command.Execute();
    QTRY_VERIFY_WITH_TIMEOUT(terminated == 1 || !notices.isEmpty(), kStartTimeout);
    QCOMPARE(notices, QStringList());
    const QList<QByteArray> expected = {
        "Zope stand-in starting",
        "args: [\"-D\", \"-L\", \"portuguese\", \"-X\", \"-w\", \"-\", \"-f\", \"2 1\", \"-W\", \"8\\\"0\", \"--exit\"]",
        "stderr: aviso",
        "nul:ab",
        "bytes:\xe9\xff",
        "cr only",
        "after cr",
        "HTTP off",
        "without end"};
    QCOMPARE(linesOf(command.ConsoleLines()), expected);
    QCOMPARE(complete, expected);
    // The run's log: every line of the run, one LF a line, and no longer in use
    // once the component, which reads its lines from it, has gone.
    QCOMPARE(drainFiles().size(), 1);
    QCOMPARE(contents(drainFile()), expected.join('\n') + '\n');
    owned.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!console_process::logInUse(drainFile().toStdWString()), 30000);
}

void tst_DosCommandWin::cannotStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("empty path") << QStringList{QString(), QStringLiteral("z2.py")};
    QTest::newRow("no such program") << QStringList{QStringLiteral("C:\\Quintrel nowhere\\python.exe"),
                                                    QStringLiteral("z2.py")};
    QTest::newRow("not a program") << QStringList{QStringLiteral(QUINTREL_SOURCE_DIR "/README.md"),
                                                  QStringLiteral("z2.py")};
}

void tst_DosCommandWin::cannotStart()
{
    QFETCH(QStringList, arguments);
    QStringList notices;
    TDosCommand command;
    connect(&command, &TDosCommand::OnError, this, [&](QObject *, const QString &m) { notices << m; });
    int events = 0;
    connect(&command, &TDosCommand::OnNewLine, this, [&] { ++events; });
    connect(&command, &TDosCommand::OnTerminated, this, [&] { ++events; });
    command.CommandLine = QStringLiteral("\"%1\" \"z2.py\" -D").arg(arguments[0]);
    command.Arguments = arguments;
    command.Execute();
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 30000);
    QCOMPARE(notices.first(), command.CommandLine + QStringLiteral(" doesn't exist."));
    QCOMPARE(events, 0);
    QCOMPARE(command.ConsoleLines()->Count(), 0);
}

void tst_DosCommandWin::environmentAndFolder()
{
    qputenv("QUINTREL_PROBE", "valor com espaco");
    qunsetenv("PYTHONUNBUFFERED");
    const QString folder = tmp_->filePath(QStringLiteral("pasta atual"));
    QVERIFY(QDir().mkpath(folder));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder));
    TDosCommand command;
    bool ended = false;
    connect(&command, &TDosCommand::OnTerminated, this, [&] { ended = true; });
    wchar_t system[MAX_PATH];
    ::GetSystemDirectoryW(system, MAX_PATH);
    command.CommandLine = QStringLiteral("cmd");
    command.Arguments = {QString::fromWCharArray(system) + QStringLiteral("\\cmd.exe"), QStringLiteral("/d"),
                         QStringLiteral("/c"), QStringLiteral("set & cd")};
    command.Execute();
    // The worker starts the child a moment later, in the folder current then.
    QTRY_VERIFY_WITH_TIMEOUT(ended, kStartTimeout);
    QDir::setCurrent(before);
    const QList<QByteArray> lines = linesOf(command.ConsoleLines());
    const auto has = [&](const QByteArray &line) { return lines.contains(line); };
    QVERIFY2(has("PYTHONUNBUFFERED=1"), lines.join('|').constData());
    QVERIFY(has(QByteArray("QUINTREL_PROBE=valor com espaco")));
    QVERIFY(has(QDir::toNativeSeparators(folder).toLocal8Bit()));
}

// Destroyed while the child runs: no more events, the child goes on, and what
// it writes afterwards lands in the drain file instead of a broken pipe.
void tst_DosCommandWin::childOutlivesTheComponent()
{
    const QString exitFile = tmp_->filePath(QStringLiteral("exit"));
    const QString pidFile = tmp_->filePath(QStringLiteral("pid"));
    auto command = std::make_unique<TDosCommand>();
    int events = 0;
    bool ticking = false;
    QStringList notices;
    connect(command.get(), &TDosCommand::OnError, this, [&](QObject *, const QString &m) { notices << m; });
    connect(command.get(), &TDosCommand::OnNewLine, this, [&](QObject *, const QByteArray &line, TOutputType) {
        ++events;
        ticking = ticking || line.startsWith("tick");
    });
    command->CommandLine = QStringLiteral("\"standin\"");
    command->Arguments = standinArgs({QStringLiteral("--tick"), QStringLiteral("0.05"), QStringLiteral("--exit-file"),
                                      exitFile, QStringLiteral("--pid-file"), pidFile});
    command->Execute();
    QTRY_VERIFY_WITH_TIMEOUT(ticking || !notices.isEmpty(), kStartTimeout);
    QVERIFY2(notices.isEmpty(), qPrintable(notices.join(QLatin1Char('|'))));
    const QByteArray sofar = "started: " + contents(pidFile) + ", lines: " + linesOf(command->ConsoleLines()).join('|');
    QVERIFY2(ticking, sofar.constData());
    const Process child(pidOf(pidFile));
    QVERIFY(child.running());
    command.reset();
    const int seen = events;
    QCOMPARE(drainFiles().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(contents(drainFile()).count("tick") >= 3, 30000);
    QVERIFY(child.running());
    // The keeper holds the log: the run still writes.
    const std::filesystem::path log = drainFile().toStdWString();
    QVERIFY(console_process::logInUse(log));
    QVERIFY(QFile(exitFile).open(QIODevice::WriteOnly));
    QTRY_COMPARE_WITH_TIMEOUT(child.exitCode(), 0L, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(contents(drainFile()).endsWith("\nbye\r\n"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!console_process::logInUse(log), 30000);
    QCOMPARE(events, seen);
}

void tst_DosCommandWin::childOutlivesAKilledProgram()
{
    const QString exitFile = tmp_->filePath(QStringLiteral("exit"));
    const QString pidFile = tmp_->filePath(QStringLiteral("pid"));
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationFilePath(),
                  QStringList{QStringLiteral("--helper")} +
                      standinArgs({QStringLiteral("--tick"), QStringLiteral("0.05"), QStringLiteral("--exit-file"),
                                   exitFile, QStringLiteral("--pid-file"), pidFile}));
    QVERIFY(program.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardOutput()).contains("running"), kStartTimeout);
    const Process child(pidOf(pidFile));
    QVERIFY(child.running());
    program.kill(); // TerminateProcess: nothing of the program runs any more
    QVERIFY(program.waitForFinished());
    QTRY_COMPARE_WITH_TIMEOUT(drainFiles().size(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(contents(drainFile()).count("tick") >= 3, 30000);
    QVERIFY(child.running());
    QVERIFY(QFile(exitFile).open(QIODevice::WriteOnly));
    QTRY_COMPARE_WITH_TIMEOUT(child.exitCode(), 0L, 30000);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1] == QLatin1String("--helper"))
        return helper(args.mid(2));
    tst_DosCommandWin test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dos_command_win.moc"
