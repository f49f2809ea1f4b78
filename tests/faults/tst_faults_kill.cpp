// The program itself killed with SIGKILL while a server it launched runs: the
// server keeps running (and keeps writing its console), and the program,
// started again, works normally.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

#include "tests/faults/program_run.h"

namespace {

int ticks(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return int(f.readAll().count('\n'));
}

pid_t pidIn(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().toInt()) : 0;
}

// Running, and not a zombie that nobody has reaped yet (a container's first
// process may never reap the orphans it inherits).
bool alive(pid_t pid)
{
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

} // namespace

class tst_faults_kill final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(session.start(false)); }
    void init();
    void cleanup();
    void serverOutlivesAKilledProgram();

private:
    QProcessEnvironment serverEnvironment(const QString &name) const;

    TraySession session;
    std::unique_ptr<QTemporaryDir> tmp;
    QList<pid_t> servers;
};

void tst_faults_kill::init()
{
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    servers.clear();
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY(!python.isEmpty());
    QVERIFY(faults::writeSettings(tmp->filePath(QStringLiteral("config")),
                                  QStringLiteral(QUINTREL_FIXTURES "/faults/child.py"), python, QStringLiteral("-")));
}

void tst_faults_kill::cleanup()
{
    QFile exit(tmp->filePath(QStringLiteral("exit")));
    QVERIFY(exit.open(QIODevice::WriteOnly));
    for (pid_t pid : servers)
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 30000);
}

// The child server of one program run: its pid and tick files are named after it.
QProcessEnvironment tst_faults_kill::serverEnvironment(const QString &name) const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("FAULT_MODE"), QStringLiteral("server"));
    env.insert(QStringLiteral("FAULT_TICK"), QStringLiteral("0.05"));
    env.insert(QStringLiteral("FAULT_PID_FILE"), tmp->filePath(name + QStringLiteral(".pid")));
    env.insert(QStringLiteral("FAULT_TICK_FILE"), tmp->filePath(name + QStringLiteral(".ticks")));
    env.insert(QStringLiteral("FAULT_EXIT_FILE"), tmp->filePath(QStringLiteral("exit")));
    return env;
}

void tst_faults_kill::serverOutlivesAKilledProgram()
{
    const QString home = tmp->path();
    const QString firstTicks = tmp->filePath(QStringLiteral("first.ticks"));
    {
        faults::ProgramRun program(session);
        QVERIFY(program.start(home, serverEnvironment(QStringLiteral("first"))));
        program.clickIniciar();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tmp->filePath(QStringLiteral("first.pid"))), 30000);
        const pid_t server = pidIn(tmp->filePath(QStringLiteral("first.pid")));
        servers.append(server);
        QTRY_VERIFY_WITH_TIMEOUT(ticks(firstTicks) >= 3, 30000);

        QCOMPARE(::kill(pid_t(program.process.processId()), SIGKILL), 0);
        QVERIFY(program.process.waitForFinished(30000));
        QCOMPARE(program.process.exitStatus(), QProcess::CrashExit);

        // Every tick is also a console line that nobody of the killed program
        // reads any more: the server goes on all the same.
        const int before = ticks(firstTicks);
        QTRY_VERIFY_WITH_TIMEOUT(ticks(firstTicks) >= before + 20 || !alive(server), 30000);
        QVERIFY2(alive(server), "the server died with the program");
        QVERIFY(ticks(firstTicks) >= before + 20);

        // The run's one log is whole across the kill: what the program had
        // read, then what its keeper drained; every tick once, in order.
        const QDir logs(home + QStringLiteral("/state/Quintrel/console"));
        const QStringList names = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
        QCOMPARE(names.size(), 1);
        QFile f(logs.filePath(names.first()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = f.readAll().split('\n');
        lines.removeLast(); // the line being written, if any
        int next = 0;
        for (const QByteArray &l : std::as_const(lines))
            if (l.startsWith("tick "))
                QCOMPARE(l, QByteArray("tick ") + QByteArray::number(next++));
        QVERIFY2(next >= before + 10, qPrintable(QString::number(next)));
    }

    // Started again over the same store and state: it loads the settings,
    // launches a server, and ends normally on "Fechar".
    faults::ProgramRun again(session);
    QVERIFY(again.start(home, serverEnvironment(QStringLiteral("second"))));
    again.clickIniciar();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tmp->filePath(QStringLiteral("second.pid"))), 30000);
    servers.append(pidIn(tmp->filePath(QStringLiteral("second.pid"))));
    QTRY_VERIFY_WITH_TIMEOUT(ticks(tmp->filePath(QStringLiteral("second.ticks"))) >= 3, 30000);
    again.clickFechar();
    QVERIFY(again.process.waitForFinished(30000));
    QCOMPARE(again.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(again.process.exitCode(), 0);
    // The first server still runs beside the second.
    QVERIFY(alive(servers.first()));
}

QTEST_MAIN(tst_faults_kill)
#include "tst_faults_kill.moc"
