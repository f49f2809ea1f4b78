// The keeper after the program's end, on a small file system of the test's own
// (a tmpfs of 200 MiB, mounted here: root only). A program of its own (this
// test in another mode) starts a flood child through TDosCommand and is killed;
// the child then writes three times what the disk holds, or more than a log's
// length bound. It must live on and write to its end, the disk must keep its
// reserve free, the log its length bound, its head and its newest lines; with
// the disk filled by another file, the keeper drops what it cannot write and
// says how much; after the program has given space back itself, the keeper
// drops nothing. Under a file-size limit (ulimit -f, on any file system) the
// program, the keeper and the server live through a flood before and after
// the kill, and the log keeps within the limit. A hang-up or a termination
// request sent to the keeper does not end it: the server's output stays
// drained.
#include <QtTest>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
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
// Lines of a flood of `bytes`.
constexpr qint64 linesOf(qint64 bytes) { return bytes / qint64{kLineBytes}; }

// The least free space a file system had while it was watched, looked at all
// the time on a thread of its own: a dip that lasts a few milliseconds (a copy
// within the log) is missed by looks between a test's waits.
class FreeSpaceWatch final
{
public:
    explicit FreeSpaceWatch(const QString &path)
        : path_(QFile::encodeName(path).toStdString()), thread_([this] {
              while (!stop_.load()) {
                  struct statvfs v = {};
                  if (::statvfs(path_.c_str(), &v) == 0) {
                      const qint64 free = qint64(v.f_bavail) * qint64(v.f_frsize);
                      if (free < least_.load())
                          least_.store(free);
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(100));
              }
          })
    {}
    ~FreeSpaceWatch() { stopped(); }
    FreeSpaceWatch(const FreeSpaceWatch &) = delete;
    FreeSpaceWatch &operator=(const FreeSpaceWatch &) = delete;

    // Ends the watch; the least free space it saw.
    qint64 stopped()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        return least_.load();
    }

private:
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> least_{std::numeric_limits<qint64>::max()};
    std::thread thread_;
};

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

bool waitFor(const QString &file)
{
    while (!QFile::exists(file))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

// Flood lines [from, to), in writes of a pipe's size.
bool floodLines(qint64 from, qint64 to)
{
    std::string batch;
    for (qint64 n = from; n < to; ++n) {
        batch += floodLine(n);
        if ((batch.size() >= 64 * 1024 || n + 1 == to) && !writeOut(std::exchange(batch, {})))
            return false;
    }
    return true;
}

// The other mode, the server: its pid into argv[2]; the head lines; once
// <argv[5]>/start1 exists argv[3] flood lines and <argv[5]>/done1 made; once
// <argv[5]>/start2 exists argv[4] more, "flood done" and <argv[5]>/done2 made;
// then a tick every 100 ms until it is ended. Exit code 3 when a write fails.
int flood(char **argv)
{
    QFile pid(QString::fromLocal8Bit(argv[2]));
    if (!pid.open(QIODevice::WriteOnly) || pid.write(QByteArray::number(::getpid())) <= 0)
        return 4;
    pid.close();
    const qint64 before = QByteArray(argv[3]).toLongLong();
    const qint64 after = QByteArray(argv[4]).toLongLong();
    const QString folder = QString::fromLocal8Bit(argv[5]) + QLatin1Char('/');
    std::string head;
    for (int i = 0; i < kHeadLines; ++i)
        head += "head " + std::to_string(i) + "\n";
    if (!writeOut(head))
        return 3;
    waitFor(folder + QStringLiteral("start1"));
    if (!floodLines(0, before))
        return 3;
    touch(QFile::encodeName(folder + QStringLiteral("done1")).constData());
    waitFor(folder + QStringLiteral("start2"));
    if (!floodLines(before, before + after) || !writeOut("flood done\n"))
        return 3;
    touch(QFile::encodeName(folder + QStringLiteral("done2")).constData());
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

// The other mode, the program: [--fsize <bytes>: under that file-size limit,
// its signal left as it is] runs the command given and says "ready" once its
// head lines are in the log, and "notice <text>" for each notice; then runs
// until it is killed.
int program(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList command = QCoreApplication::arguments().mid(2);
    if (command.value(0) == QLatin1String("--fsize")) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(command.value(1).toLongLong());
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 4;
        command = command.mid(2);
    }
    auto *c = new TDosCommand;
    c->CommandLine = QStringLiteral("flood");
    c->Arguments = command;
    QObject::connect(c, &TDosCommand::OnNewLine, c, [c, told = false]() mutable {
        if (!told && c->ConsoleLines()->Count() >= kHeadLines) {
            told = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    });
    QObject::connect(c, &TDosCommand::OnError, c, [](QObject *, const QString &text) {
        std::printf("notice %s\n", qPrintable(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        std::fflush(stdout);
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

// Whether the log holds a line of the keeper's own (what it dropped), read
// in blocks, its holes too.
bool holdsKeeperNote(const QString &log)
{
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray note = "[quintrel-keeper] ";
    QByteArray carry;
    while (!f.atEnd()) {
        const QByteArray block = carry + f.read(4 * kMiB);
        if (block.contains(note))
            return true;
        carry = block.right(note.size());
    }
    return false;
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
    void fileSizeLimit();
    void signalsDoNotEndIt_data();
    void signalsDoNotEndIt();

private:
    QString startProgram(const QString &stateHome, const QStringList &server, qint64 fileSizeLimit = 0);
    void killProgram();
    QString startServer(const QString &stateHome, const QStringList &server, qint64 &child);
    QString startFlood(const QString &stateHome, qint64 before, qint64 after, qint64 fileSizeLimit = 0);
    QString phaseFile(const char *name) const { return tmp_.filePath(QString::fromLatin1(name)); }
    // Whether a phase of the flood is over (written, or its server gone); the
    // least free space seen so far is kept.
    bool phaseOver(const char *done, qint64 child);
    void checkHead(const QByteArray &head, bool floodLines);
    void checkNewest(const QString &log, qint64 total, bool done);

    QTemporaryDir tmp_;
    QString disk_;
    bool mounted_ = false;
    QProcess program_;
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
    killProgram();
    if (alive(child_))
        ::kill(static_cast<pid_t>(child_), SIGKILL);
    child_ = -1;
    // The keeper lets go of the log once the server's output has ended.
    for (const QString &dir : {disk_, tmp_.path()}) {
        const QDir console(dir + QStringLiteral("/state/Quintrel/console"));
        for (const QString &log : console.entryList({QStringLiteral("*.log")}, QDir::Files))
            QTRY_VERIFY_WITH_TIMEOUT(!console_process::logInUse(console.filePath(log).toStdString()), 30000);
    }
    leastFree_ = 0;
    QDir(disk_).removeRecursively();
    QDir().mkpath(disk_);
    QDir(tmp_.filePath(QStringLiteral("state"))).removeRecursively();
}

void TestKeeper::keepsBoundsAfterTheProgramIsKilled_data()
{
    QTest::addColumn<qint64>("ballast"); // MiB of another file on the disk
    QTest::addColumn<qint64>("before");  // bytes of the flood before the program is killed
    QTest::addColumn<qint64>("after");   // and after

    // Also longer than a log may be.
    QTest::newRow("the log fills the disk") << qint64{0} << qint64{0} << qint64(log_space::kMaxLength) + 3 * kDisk / 2;
    // Less free than the reserve and one look's worth: nothing to give up.
    QTest::newRow("another file fills the disk") << qint64{170} << qint64{0} << 3 * kDisk;
    // What the program gave back frees nothing again: the keeper gives up more
    // at once, rather than drop what comes while it goes through it.
    QTest::newRow("the program gave space back first") << qint64{0} << 2 * kDisk << kDisk / 4;
    // The program's own log kept within the length bound as well.
    QTest::newRow("the program's log past the length bound")
        << qint64{0} << qint64(log_space::kMaxLength) + kDisk << kDisk / 4;
}

void TestKeeper::keepsBoundsAfterTheProgramIsKilled()
{
    if (!mounted_)
        QSKIP("needs a file system of the test's own (root only)");
    QFETCH(qint64, ballast);
    QFETCH(qint64, before);
    QFETCH(qint64, after);
    const QString ballastFile = disk_ + QStringLiteral("/ballast");
    {
        QFile f(ballastFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray block(int(kMiB), 'b');
        for (qint64 i = 0; i < ballast; ++i)
            QCOMPARE(f.write(block), qint64{block.size()});
    }
    const QString log = startFlood(disk_ + QStringLiteral("/state"), linesOf(before), linesOf(after));
    QVERIFY(!log.isEmpty());
    touch(QFile::encodeName(phaseFile("start1")).constData());
    QTRY_VERIFY_WITH_TIMEOUT(phaseOver("done1", child_), 150000);
    killProgram();
    // The keeper's reserve; the program looks at the space less strictly.
    leastFree_ = 0;
    FreeSpaceWatch watch(disk_);
    touch(QFile::encodeName(phaseFile("start2")).constData());
    QTRY_VERIFY_WITH_TIMEOUT(phaseOver("done2", child_), 150000);
    leastFree_ = std::min(leastFree_, watch.stopped());
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(log).constData(), &st), 0);
    qInfo("log: %lld MiB long, %lld MiB on disk; least free on the disk: %lld MiB; the server %s",
          static_cast<long long>(st.st_size / kMiB), static_cast<long long>(st.st_blocks * 512 / kMiB),
          leastFree_ / kMiB, alive(child_) ? "lives" : "is gone");
    QVERIFY2(alive(child_), "the server ended when its log's disk filled");
    QVERIFY(QFile::exists(phaseFile("done2")));
    QVERIFY2(leastFree_ >= qint64(log_space::reserveFor(kDisk)), "the disk's reserve was used up");
    QVERIFY2(std::uint64_t(st.st_size) <= log_space::kMaxLength, "the log is longer than a log may be");

    // Once the server has ended, the keeper writes its last and lets go of the log.
    QVERIFY(QFile::remove(ballastFile));
    ::kill(static_cast<pid_t>(child_), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!console_process::logInUse(log.toStdString()), 30000);
    checkHead(readPart(log, 0, qint64(log_space::kHeadBytes)), ballast == 0);
    if (ballast == 0) {
        checkNewest(log, linesOf(before) + linesOf(after), true);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!holdsKeeperNote(log), "the keeper dropped lines it had room for");
    } else {
        const QByteArray tail = readPart(log, std::max<qint64>(0, QFileInfo(log).size() - 4096), 4096);
        const QByteArray note = "[quintrel-keeper] ";
        const qsizetype at = tail.lastIndexOf(note);
        QVERIFY2(at >= 0, tail.right(200).constData());
        const qint64 dropped = tail.mid(at + note.size()).split(' ').first().toLongLong();
        QVERIFY2(dropped >= after, tail.mid(at).constData());
    }
}

// A file-size limit (ulimit -f) of the program, and so of its server and its
// keeper, with its signal left as it is: a flood of three times the limit
// through the program, then as much again through the keeper once the
// program is killed. All three live, and the log stays within the limit with
// its head and its newest lines; the program tells the operator once, and
// still writes the log rather than keeping the lines in memory.
void TestKeeper::fileSizeLimit()
{
    constexpr qint64 kLimit = 16 * kMiB;
    const qint64 half = linesOf(3 * kLimit);
    const QString log = startFlood(tmp_.filePath(QStringLiteral("state")), half, half, kLimit);
    QVERIFY(!log.isEmpty());
    qint64 keeper = -1;
    QTRY_VERIFY_WITH_TIMEOUT((keeper = keeperOf(log)) > 0, 30000);
    touch(QFile::encodeName(phaseFile("start1")).constData());
    QTRY_VERIFY_WITH_TIMEOUT(phaseOver("done1", child_), 60000);
    // Every line of the first part is in the log.
    const QByteArray last = QByteArray::fromStdString(floodLine(half - 1));
    QTRY_VERIFY_WITH_TIMEOUT(readPart(log, QFileInfo(log).size() - qint64{kLineBytes}, kLineBytes) == last ||
                                 program_.state() != QProcess::Running,
                             30000);
    QVERIFY2(program_.state() == QProcess::Running,
             qPrintable(QStringLiteral("the program ended, exit code %1").arg(program_.exitCode())));
    QVERIFY2(alive(keeper), "the keeper ended");
    QVERIFY2(alive(child_), "the server ended");
    QVERIFY(QFileInfo(log).size() <= kLimit);
    checkHead(readPart(log, 0, qint64(log_space::kHeadBytes)), true);
    checkNewest(log, half, false);
    QByteArray told;
    QTRY_VERIFY_WITH_TIMEOUT((told += program_.readAllStandardOutput()).contains("maior tamanho"), 30000);
    QVERIFY2(told.count("notice ") == 1, told.constData());

    killProgram();
    touch(QFile::encodeName(phaseFile("start2")).constData());
    QTRY_VERIFY_WITH_TIMEOUT(phaseOver("done2", child_), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(readPart(log, QFileInfo(log).size() - 7, 7) == "tick 3\n" || !alive(child_), 30000);
    QVERIFY2(alive(keeper), "the keeper ended");
    QVERIFY2(alive(child_), "the server ended");
    QVERIFY(QFileInfo(log).size() <= kLimit);
    checkHead(readPart(log, 0, qint64(log_space::kHeadBytes)), true);
    checkNewest(log, 2 * half, true);
    QVERIFY2(!holdsKeeperNote(log), "the keeper dropped lines it had room for");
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

// The program (this test in that mode) running the server given, once the
// server's head is in the log; the log's path, or empty.
QString TestKeeper::startProgram(const QString &stateHome, const QStringList &server, qint64 fileSizeLimit)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    program_.setProcessEnvironment(env);
    program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString self = QCoreApplication::applicationFilePath();
    QStringList arguments{QStringLiteral("--program")};
    if (fileSizeLimit > 0)
        arguments << QStringLiteral("--fsize") << QString::number(fileSizeLimit);
    program_.start(self, arguments + QStringList{self} + server);
    if (!program_.waitForStarted())
        return {};
    while (!program_.canReadLine() && program_.waitForReadyRead(30000)) {
    }
    if (program_.readLine() != "ready\n")
        return {};
    const QDir console(stateHome + QStringLiteral("/Quintrel/console"));
    const QStringList logs = console.entryList({QStringLiteral("*.log")}, QDir::Files);
    return logs.size() == 1 ? console.filePath(logs.first()) : QString();
}

void TestKeeper::killProgram()
{
    if (program_.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(program_.processId()), SIGKILL);
    program_.waitForFinished();
}

// The server (this test in the mode given; its pid file the argument after the
// mode) through the program, which is killed once the head is in the log. The
// log's path, or empty.
QString TestKeeper::startServer(const QString &stateHome, const QStringList &server, qint64 &child)
{
    const QString log = startProgram(stateHome, server);
    killProgram();
    QFile pid(server.value(1));
    child = pid.open(QIODevice::ReadOnly) ? pid.readAll().toLongLong() : -1;
    return log;
}

// The flood server through the program, which runs on: `before` lines once
// start1 is made, `after` more once start2 is. The log's path, or empty.
QString TestKeeper::startFlood(const QString &stateHome, qint64 before, qint64 after, qint64 fileSizeLimit)
{
    const QString pidFile = phaseFile("pid");
    for (const char *f : {"pid", "start1", "done1", "start2", "done2"})
        QFile::remove(phaseFile(f));
    const QString log = startProgram(
        stateHome, {QStringLiteral("--flood"), pidFile, QString::number(before), QString::number(after), tmp_.path()},
        fileSizeLimit);
    QFile pid(pidFile);
    child_ = pid.open(QIODevice::ReadOnly) ? pid.readAll().toLongLong() : -1;
    return log;
}

bool TestKeeper::phaseOver(const char *done, qint64 child)
{
    struct statvfs v = {};
    if (mounted_ && ::statvfs(QFile::encodeName(disk_).constData(), &v) == 0) {
        const qint64 free = qint64(v.f_bavail) * qint64(v.f_frsize);
        leastFree_ = leastFree_ == 0 ? free : std::min(leastFree_, free);
    }
    return QFile::exists(phaseFile(done)) || !alive(child);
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

// The newest lines: the last of `total` flood lines in order, then (when
// `done`) "flood done" and the ticks.
void TestKeeper::checkNewest(const QString &log, qint64 total, bool done)
{
    const qint64 size = QFileInfo(log).size();
    const QByteArray tail = readPart(log, size - 4 * kMiB, 4 * kMiB);
    qsizetype end = tail.size();
    if (done) {
        end = tail.lastIndexOf("\nflood done\n") + 1;
        QVERIFY(end > 0);
        QVERIFY(tail.mid(end + 11).startsWith("tick 0\n"));
    }
    const qint64 lines = 3 * kMiB / qint64{kLineBytes};
    for (qint64 i = 1; i <= lines; ++i) {
        const QByteArray line = tail.mid(end - i * qint64{kLineBytes}, qint64{kLineBytes});
        QCOMPARE(line, QByteArray::fromStdString(floodLine(total - i)));
    }
}

int main(int argc, char **argv)
{
    if (argc == 6 && qstrcmp(argv[1], "--flood") == 0)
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
