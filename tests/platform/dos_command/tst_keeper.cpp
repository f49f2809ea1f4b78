// The keeper after the program's end, on a small file system of the test's own
// (a tmpfs of 200 MiB, mounted here: root only). A program of its own (this
// test in another mode) starts a flood child through TDosCommand and is killed;
// the child then writes three times what the disk holds. It must live on and
// write to its end, the disk must keep its reserve free, and the log its head
// and its newest lines; with the disk filled by another file, the keeper drops
// what it cannot write and says how much. A hang-up or a termination request
// sent to the keeper does not end it: the server's output stays drained.
#include <QtTest>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "platform/dos_command/console_process.h"
#include "platform/dos_command/dos_command.h"
#include "platform/dos_command/log_space.h"

namespace {

constexpr qint64 kMiB = qint64{1} << 20;
constexpr qint64 kDisk = 200 * kMiB;
constexpr int kHeadLines = 100;
constexpr std::size_t kLineBytes = 100;
// Three times what the disk holds.
constexpr qint64 kFloodLines = 3 * kDisk / qint64{kLineBytes};

std::string floodLine(qint64 n)
{
    char text[kLineBytes + 1];
    const int used = std::snprintf(text, sizeof text, "line %09lld ", static_cast<long long>(n));
    std::memset(text + used, 'x', kLineBytes - 1 - static_cast<std::size_t>(used));
    text[kLineBytes - 1] = '\n';
    return std::string(text, kLineBytes);
}

bool writeOut(const std::string &text)
{
    std::size_t went = 0;
    while (went < text.size()) {
        const ssize_t n = ::write(1, text.data() + went, text.size() - went);
        if (n <= 0)
            return false;
        went += static_cast<std::size_t>(n);
    }
    return true;
}

void touch(const char *path) { QFile(QString::fromLocal8Bit(path)).open(QIODevice::WriteOnly); }

// The other mode, the server: its pid into argv[2]; the head lines; once argv[3]
// exists kFloodLines lines; "flood done" and argv[4] made; then a tick every
// 100 ms until it is ended. Exit code 3 when a write fails.
int flood(char **argv)
{
    QFile pid(QString::fromLocal8Bit(argv[2]));
    if (!pid.open(QIODevice::WriteOnly) || pid.write(QByteArray::number(::getpid())) <= 0)
        return 4;
    pid.close();
    std::string head;
    for (int i = 0; i < kHeadLines; ++i)
        head += "head " + std::to_string(i) + "\n";
    if (!writeOut(head))
        return 3;
    while (::access(argv[3], F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string batch;
    for (qint64 n = 0; n < kFloodLines; ++n) {
        batch += floodLine(n);
        if ((batch.size() >= 64 * 1024 || n + 1 == kFloodLines) && !writeOut(std::exchange(batch, {})))
            return 3;
    }
    if (!writeOut("flood done\n"))
        return 3;
    touch(argv[4]);
    for (int tick = 0;; ++tick) {
        if (!writeOut("tick " + std::to_string(tick) + "\n"))
            return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The other mode, a quiet server: its pid into argv[2]; the head lines; then a
// tick every 20 ms until it is ended. Exit code 3 when a write fails.
int ticks(char **argv)
{
    QFile pid(QString::fromLocal8Bit(argv[2]));
    if (!pid.open(QIODevice::WriteOnly) || pid.write(QByteArray::number(::getpid())) <= 0)
        return 4;
    pid.close();
    std::string head;
    for (int i = 0; i < kHeadLines; ++i)
        head += "head " + std::to_string(i) + "\n";
    if (!writeOut(head))
        return 3;
    for (int tick = 0;; ++tick) {
        if (!writeOut("tick " + std::to_string(tick) + "\n"))
            return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The other mode, the program: runs the command given and says "ready" once its
// head lines are in the log; then runs until it is killed.
int program(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    auto *c = new TDosCommand;
    c->CommandLine = QStringLiteral("flood");
    c->Arguments = QCoreApplication::arguments().mid(2);
    QObject::connect(c, &TDosCommand::OnNewLine, c, [c, told = false]() mutable {
        if (!told && c->ConsoleLines()->Count() >= kHeadLines) {
            told = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    });
    c->Execute();
    return QCoreApplication::exec();
}

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // Not a zombie.
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// The keeper that writes into the log given (its standard output), or -1.
qint64 keeperOf(const QString &log)
{
    const QString target = QFileInfo(log).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (QFileInfo(exe).fileName() != QLatin1String("quintrel-keeper"))
            continue;
        if (QFileInfo(QStringLiteral("/proc/%1/fd/1").arg(pid)).symLinkTarget() == target)
            return pid;
    }
    return -1;
}

QByteArray readPart(const QString &file, qint64 at, qint64 size)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(at))
        return {};
    return f.read(size);
}

} // namespace

class TestKeeper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void keepsBoundsAfterTheProgramIsKilled_data();
    void keepsBoundsAfterTheProgramIsKilled();
    void signalsDoNotEndIt_data();
    void signalsDoNotEndIt();

private:
    QString startFlood(qint64 &child);
    QString startServer(const QString &stateHome, const QStringList &server, qint64 &child);
    // Whether the flood is over (written, or its server gone); the least free
    // space seen so far is kept.
    bool floodOver(qint64 child);
    void checkHead(const QByteArray &head, bool floodLines);
    void checkNewest(const QString &log);

    QTemporaryDir tmp_;
    QString disk_;
    bool mounted_ = false;
    QString doneFile_;
    qint64 child_ = -1;
    qint64 leastFree_ = 0;
};

void TestKeeper::initTestCase()
{
    QVERIFY(tmp_.isValid());
    disk_ = tmp_.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk_));
    mounted_ = ::mount("tmpfs", QFile::encodeName(disk_).constData(), "tmpfs", 0, "size=200m,mode=0700") == 0;
    if (!mounted_)
        qInfo("A file system of the test's own cannot be mounted (root only): %s", std::strerror(errno));
}

void TestKeeper::cleanupTestCase()
{
    if (mounted_)
        ::umount2(QFile::encodeName(disk_).constData(), MNT_DETACH);
}

void TestKeeper::cleanup()
{
    if (alive(child_))
        ::kill(static_cast<pid_t>(child_), SIGKILL);
    child_ = -1;
    QDir(disk_).removeRecursively();
    QDir().mkpath(disk_);
}

void TestKeeper::keepsBoundsAfterTheProgramIsKilled_data()
{
    QTest::addColumn<qint64>("ballast"); // MiB of another file on the disk

    QTest::newRow("the log fills the disk") << qint64{0};
    // Less free than the reserve and one look's worth: nothing to give up.
    QTest::newRow("another file fills the disk") << qint64{170};
}

void TestKeeper::keepsBoundsAfterTheProgramIsKilled()
{
    if (!mounted_)
        QSKIP("needs a file system of the test's own (root only)");
    QFETCH(qint64, ballast);
    const QString ballastFile = disk_ + QStringLiteral("/ballast");
    {
        QFile f(ballastFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray block(int(kMiB), 'b');
        for (qint64 i = 0; i < ballast; ++i)
            QCOMPARE(f.write(block), qint64{block.size()});
    }
    const QString log = startFlood(child_);
    QVERIFY(!log.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(floodOver(child_), 150000);
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(log).constData(), &st), 0);
    qInfo("log: %lld MiB apparent, %lld MiB on disk; least free on the disk: %lld MiB; the server %s",
          static_cast<long long>(st.st_size / kMiB), static_cast<long long>(st.st_blocks * 512 / kMiB),
          leastFree_ / kMiB, alive(child_) ? "lives" : "is gone");
    QVERIFY2(alive(child_), "the server ended when its log's disk filled");
    QVERIFY(QFile::exists(doneFile_));
    QVERIFY2(leastFree_ >= qint64(log_space::reserveFor(kDisk)), "the disk's reserve was used up");

    // Once the server has ended, the keeper writes its last and lets go of the log.
    QVERIFY(QFile::remove(ballastFile));
    ::kill(static_cast<pid_t>(child_), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!console_process::logInUse(log.toStdString()), 30000);
    checkHead(readPart(log, 0, qint64(log_space::kHeadBytes)), ballast == 0);
    if (ballast == 0) {
        checkNewest(log);
    } else {
        const QByteArray tail = readPart(log, std::max<qint64>(0, QFileInfo(log).size() - 4096), 4096);
        const QByteArray note = "[quintrel-keeper] ";
        const qsizetype at = tail.lastIndexOf(note);
        QVERIFY2(at >= 0, tail.right(200).constData());
        const qint64 dropped = tail.mid(at + note.size()).split(' ').first().toLongLong();
        QVERIFY2(dropped >= kFloodLines * qint64{kLineBytes}, tail.mid(at).constData());
    }
}

void TestKeeper::signalsDoNotEndIt_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int{SIGTERM};
    QTest::newRow("SIGHUP") << int{SIGHUP};
    QTest::newRow("SIGINT") << int{SIGINT};
    QTest::newRow("SIGQUIT") << int{SIGQUIT};
}

// A pkill aimed at the program, or the end of the login session, reaches the
// keeper too; the server must not die of it on its next line.
void TestKeeper::signalsDoNotEndIt()
{
    QFETCH(int, signal);
    const QString pidFile = tmp_.filePath(QStringLiteral("pid"));
    const QString stateHome = tmp_.filePath(QStringLiteral("state"));
    QFile::remove(pidFile);
    QDir(stateHome).removeRecursively();
    const QString log = startServer(stateHome, {QStringLiteral("--ticks"), pidFile}, child_);
    QVERIFY(!log.isEmpty());
    QVERIFY(alive(child_));
    qint64 keeper = -1;
    QTRY_VERIFY_WITH_TIMEOUT((keeper = keeperOf(log)) > 0, 30000);
    QCOMPARE(::kill(static_cast<pid_t>(keeper), signal), 0);
    const qint64 size = QFileInfo(log).size();
    // Ten ticks and more after the signal: the keeper went on, and so did the server.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(log).size() > size + 100 || !alive(keeper), 30000);
    QVERIFY2(alive(keeper), "the keeper ended");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(log).size() > size + 100, 30000);
    QVERIFY2(alive(child_), "the server ended");
    QCOMPARE(keeperOf(log), keeper);
    ::kill(static_cast<pid_t>(child_), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(keeper), 30000);
}

// The server through the program, which is killed once the head is in the
// log; then the flood begins. The log's path, or empty.
QString TestKeeper::startFlood(qint64 &child)
{
    const QString pidFile = tmp_.filePath(QStringLiteral("pid"));
    const QString startFile = tmp_.filePath(QStringLiteral("start"));
    doneFile_ = tmp_.filePath(QStringLiteral("done"));
    for (const QString &f : {pidFile, startFile, doneFile_})
        QFile::remove(f);
    const QString log = startServer(disk_ + QStringLiteral("/state"),
                                    {QStringLiteral("--flood"), pidFile, startFile, doneFile_}, child);
    touch(QFile::encodeName(startFile).constData());
    return log;
}

// The server (this test in the mode given; its pid file the argument after the
// mode) through the program, which is killed once the head is in the log. The
// log's path, or empty.
QString TestKeeper::startServer(const QString &stateHome, const QStringList &server, qint64 &child)
{
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString self = QCoreApplication::applicationFilePath();
    helper.start(self, QStringList{QStringLiteral("--program"), self} + server);
    if (!helper.waitForStarted())
        return {};
    while (!helper.canReadLine() && helper.waitForReadyRead(30000)) {
    }
    if (helper.readLine() != "ready\n")
        return {};
    ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
    helper.waitForFinished();
    QFile pid(server.value(1));
    child = pid.open(QIODevice::ReadOnly) ? pid.readAll().toLongLong() : -1;
    const QDir console(stateHome + QStringLiteral("/Quintrel/console"));
    const QStringList logs = console.entryList({QStringLiteral("*.log")}, QDir::Files);
    return logs.size() == 1 ? console.filePath(logs.first()) : QString();
}

bool TestKeeper::floodOver(qint64 child)
{
    struct statvfs v = {};
    if (::statvfs(QFile::encodeName(disk_).constData(), &v) == 0) {
        const qint64 free = qint64(v.f_bavail) * qint64(v.f_frsize);
        leastFree_ = leastFree_ == 0 ? free : std::min(leastFree_, free);
    }
    return QFile::exists(doneFile_) || !alive(child);
}

// The head lines, then (when written) the first flood lines to the end of the
// head: whole and in order.
void TestKeeper::checkHead(const QByteArray &head, bool floodLines)
{
    const QList<QByteArray> lines = head.split('\n');
    QVERIFY(lines.size() > kHeadLines);
    for (int i = 0; i < kHeadLines; ++i)
        QCOMPARE(lines[i], "head " + QByteArray::number(i));
    if (!floodLines)
        return;
    QVERIFY(head.size() == qint64(log_space::kHeadBytes));
    // All but the last, which goes on past the head's least size.
    for (qsizetype i = kHeadLines; i + 1 < lines.size(); ++i)
        QCOMPARE(lines[i] + '\n', QByteArray::fromStdString(floodLine(i - kHeadLines)));
}

// The newest lines: the last flood lines in order, "flood done", the ticks.
void TestKeeper::checkNewest(const QString &log)
{
    const qint64 size = QFileInfo(log).size();
    const QByteArray tail = readPart(log, size - 4 * kMiB, 4 * kMiB);
    const qsizetype done = tail.lastIndexOf("\nflood done\n");
    QVERIFY(done > 0);
    QVERIFY(tail.mid(done + 12).startsWith("tick 0\n"));
    const qint64 lines = 3 * kMiB / qint64{kLineBytes};
    for (qint64 i = 1; i <= lines; ++i) {
        const QByteArray line = tail.mid(done + 1 - i * qint64{kLineBytes}, qint64{kLineBytes});
        QCOMPARE(line, QByteArray::fromStdString(floodLine(kFloodLines - i)));
    }
}

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], "--flood") == 0)
        return flood(argv);
    if (argc == 3 && qstrcmp(argv[1], "--ticks") == 0)
        return ticks(argv);
    if (argc > 2 && qstrcmp(argv[1], "--program") == 0)
        return program(argc, argv);
    QCoreApplication app(argc, argv);
    TestKeeper test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keeper.moc"
