// The console-command component with real children: the stand-in server and
// small Python probes, started without a shell.
#include <QtTest>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <ctime>
#include <memory>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos_command/console_logs.h"
#include "platform/dos_command/console_process.h"
#include "platform/dos_command/dos_command.h"
#include "platform/dos_command/line_cutter.h"
#include "tests/common/error_boxes.h"
#include "tests/common/standin.h"

namespace {

QString python() { return QStandardPaths::findExecutable(QStringLiteral("python3")); }

QStringList standinArgs(const QStringList &extra)
{
    return QStringList{standin::interpreter(),       standin::script(),    QStringLiteral("-D"), QStringLiteral("-L"),
                       QStringLiteral("portuguese"), QStringLiteral("-X"), QStringLiteral("-w"), QStringLiteral("-"),
                       QStringLiteral("-f"),         QStringLiteral("-"),  QStringLiteral("-W"), QStringLiteral("-")} +
           extra;
}

// What the component raised, in order.
struct Recorder
{
    QList<QByteArray> complete;
    QList<QByteArray> partials;
    int terminated = 0;
    qsizetype completeAtTermination = -1;
    QStringList notices; // OnError's texts
    QMetaObject::Connection a, b, e;

    void attach(TDosCommand &c, QObject *context)
    {
        a = QObject::connect(&c, &TDosCommand::OnNewLine, context,
                             [this, &c](QObject *sender, const QByteArray &line, TOutputType type) {
                                 QCOMPARE_EQ(sender, &c);
                                 (type == TOutputType::CompleteLine ? complete : partials).append(line);
                             });
        b = QObject::connect(&c, &TDosCommand::OnTerminated, context, [this, &c](QObject *sender) {
            QCOMPARE_EQ(sender, &c);
            ++terminated;
            completeAtTermination = complete.size();
        });
        e = QObject::connect(&c, &TDosCommand::OnError, context, [this, &c](QObject *sender, const QString &text) {
            QCOMPARE_EQ(sender, &c);
            notices << text;
        });
    }
};

QList<QByteArray> linesOf(const TConsoleLinesPtr &lines)
{
    QList<QByteArray> out;
    lines->forEach(0, lines->Count(), [&](qsizetype, QByteArrayView v) { out.append(v.toByteArray()); });
    return out;
}

// A notice shown as the form shows it, in a modal box: a nested event loop, in
// which the run's deliveries go on until the box is dismissed.
void showInABox(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quintrel"), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}

// Running, not a zombie waiting to be reaped.
bool alive(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

QByteArray contents(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 readPid(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toLongLong() : 0;
}

// The runs' console logs in the state directory, oldest first.
QStringList drainFiles(const QString &stateHome)
{
    return QDir(stateHome + QStringLiteral("/Quintrel/console"))
        .entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
}

qint64 sizeOf(const QString &file) { return QFileInfo(file).size(); }

// A field of this program's /proc/self/status, in KiB.
qint64 statusKb(const char *field)
{
    const QList<QByteArray> lines = contents(QStringLiteral("/proc/self/status")).split('\n');
    for (const QByteArray &line : lines)
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The peak (VmHWM) starts again from now.
bool resetPeak()
{
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    return reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
}

// Byte k of what patternWriter's child writes: a pattern whose period divides
// neither a read nor the bound, so that a piece out of place shows.
char patternAt(qint64 k) { return char('a' + k % 23); }

// A child that writes `bytes` of the pattern without a line end, then ends.
QStringList patternWriter(qint64 bytes)
{
    return QStringList{python(), QStringLiteral("-c"),
                       QStringLiteral("import sys\n"
                                      "n = int(sys.argv[1]); out = sys.stdout.buffer\n"
                                      "block = bytes(97 + k % 23 for k in range(23 * 4099))\n"
                                      "while n > 0:\n"
                                      "    out.write(block[:n]); n -= len(block)\n"),
                       QString::number(bytes)};
}

// A child that writes "<name> 0", "<name> 1"... every 20 ms until `exitFile`
// exists, then "<name> end".
QStringList numberedLines(const char *name, const QString &exitFile)
{
    return QStringList{python(), QStringLiteral("-c"),
                       QStringLiteral("import os, sys, time\n"
                                      "i = 0\n"
                                      "while not os.path.exists(sys.argv[2]) and i < 6000:\n"
                                      "    print(sys.argv[1], i); i += 1; time.sleep(0.02)\n"
                                      "print(sys.argv[1], 'end')\n"),
                       QString::fromLatin1(name), exitFile};
}

bool hasNumberedLine(const TConsoleLinesPtr &lines, const char *name)
{
    const QList<QByteArray> now = linesOf(lines);
    return std::any_of(now.begin(), now.end(),
                       [&](const QByteArray &l) { return l.startsWith(name) && !l.endsWith("end"); });
}

} // namespace

class TestDosCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void standinRun();
    void argumentsAsGiven_data();
    void argumentsAsGiven();
    void childSetting_data();
    void childSetting();
    void emptyCommandLineDoesNothing();
    void startFailure_data();
    void startFailure();
    void flood();
    void lineWithoutEnd();
    void timeLimits_data();
    void timeLimits();
    void twoRunsShareTheCurrentList();
    void destructionLeavesChildRunning();
    void unusableLogFolder_data();
    void unusableLogFolder();
    void logNameTakenByALink();
    void stateFolderWithoutHome();
    // Last: they start a program of their own, after which ThreadSanitizer
    // refuses new threads in this process.
    void childOutlivesTheProgram();
    void memoryRunWithLittleToSpare();

private:
    std::unique_ptr<QTemporaryDir> tmp_;
    QString stateHome_;
    QList<qint64> started_; // children of ours to end at cleanup
    QString pidFile(const QString &name) const { return tmp_->filePath(name + QStringLiteral(".pid")); }
    void remember(qint64 pid)
    {
        if (pid > 0)
            started_.append(pid);
    }
    void makeUnusable(const QString &how, const QString &elsewhere);
};

void TestDosCommand::initTestCase() { QVERIFY2(!python().isEmpty(), "python3 is needed for the child processes"); }

void TestDosCommand::init()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    // Children left running log into the state directory: a fresh one per test.
    stateHome_ = tmp_->filePath(QStringLiteral("state"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome_));
}

void TestDosCommand::cleanup()
{
    for (qint64 pid : std::as_const(started_))
        if (alive(pid))
            ::kill(static_cast<pid_t>(pid), SIGTERM);
    started_.clear();
    tmp_.reset();
}

void TestDosCommand::standinRun()
{
    TDosCommand c;
    Recorder r;
    r.attach(c, this);
    QVERIFY(c.ConsoleLines()->Count() == 0);
    c.CommandLine = QStringLiteral("stand-in");
    c.Arguments = standinArgs({QStringLiteral("--exit")});
    c.Execute();
    QTRY_COMPARE(r.terminated, 1);

    const QByteArray args = R"(args: ["-D", "-L", "portuguese", "-X", "-w", "-", "-f", "-", "-W", "-", "--exit"])";
    const QList<QByteArray> expected{"Zope stand-in starting",
                                     args,
                                     "stderr: aviso",
                                     "nul:ab",
                                     "bytes:\xe9\xff",
                                     "cr only",
                                     "after cr",
                                     "HTTP off",
                                     "without end"};
    QCOMPARE(linesOf(c.ConsoleLines()), expected);
    // Each line raised once, in order, and the end only after the last one.
    QCOMPARE(r.complete, expected);
    QCOMPARE(r.completeAtTermination, expected.size());
    // The unfinished line was offered as a partial line before the run ended.
    for (const QByteArray &p : std::as_const(r.partials))
        QVERIFY2(QByteArray("without end").startsWith(p), p.constData());
    // The lines stay after the run, until the next Execute.
    QCOMPARE(c.ConsoleLines()->Count(), expected.size());
    // The run's log holds them, one a line, private to the account.
    QCOMPARE(drainFiles(stateHome_).size(), 1);
    const QString log = stateHome_ + QStringLiteral("/Quintrel/console/") + drainFiles(stateHome_).first();
    QCOMPARE(contents(log), expected.join('\n') + '\n');
    struct stat st = {};
    QVERIFY(::stat(QFile::encodeName(log).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, 0600u);
    QVERIFY(::stat(QFile::encodeName(stateHome_ + QStringLiteral("/Quintrel/console")).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, 0700u);
}

void TestDosCommand::argumentsAsGiven_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::newRow("plain") << QStringList{QStringLiteral("80"), QStringLiteral("21"), QStringLiteral("-")};
    QTest::newRow("empty port") << QStringList{QString(), QStringLiteral("21"), QStringLiteral("-")};
    QTest::newRow("blank in a port") << QStringList{QStringLiteral("8 0"), QStringLiteral("2\"1"),
                                                    QStringLiteral("- -")};
}

void TestDosCommand::argumentsAsGiven()
{
    // The probe echoes its arguments: no shell or parser has touched them.
    QFETCH(QStringList, ports);
    TDosCommand c;
    Recorder r;
    r.attach(c, this);
    const QStringList args{QStringLiteral("-w"), ports[0], QStringLiteral("-f"), ports[1],
                           QStringLiteral("-W"), ports[2]};
    c.CommandLine = QStringLiteral("probe");
    c.Arguments = QStringList{python(), QStringLiteral("-c"),
                              QStringLiteral("import sys, json; print(json.dumps(sys.argv[1:]))")} +
                  args;
    c.Execute();
    QTRY_COMPARE(r.terminated, 1);
    QCOMPARE(r.complete.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(r.complete[0]).toVariant().toStringList(), args);
}

void TestDosCommand::childSetting_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("setEnv"); // PYTHONUNBUFFERED of the program, or null
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("PYTHONUNBUFFERED added")
        << QStringLiteral("import os; print(os.environ.get('PYTHONUNBUFFERED'))") << QByteArray() << QByteArray("1");
    QTest::newRow("PYTHONUNBUFFERED kept")
        << QStringLiteral("import os; print(os.environ.get('PYTHONUNBUFFERED'))") << QByteArray("x") << QByteArray("x");
    QTest::newRow("environment passed") << QStringLiteral("import os; print(os.environ.get('QUINTREL_PROBE'))")
                                        << QByteArray() << QByteArray("probe value");
    QTest::newRow("current directory") << QStringLiteral("import os; print(os.getcwd())") << QByteArray()
                                       << QDir::currentPath().toLocal8Bit();
    QTest::newRow("session of its own") << QStringLiteral("import os; print(os.getsid(0) == os.getpid())")
                                        << QByteArray() << QByteArray("True");
    // stdin is a pipe that stays open: nothing arrives, no end of file.
    QTest::newRow("stdin kept open") << QStringLiteral(
                                            "import os, select, stat; p = stat.S_ISFIFO(os.fstat(0).st_mode); "
                                            "r, _, _ = select.select([0], [], [], 0.3); print(p and not r)")
                                     << QByteArray() << QByteArray("True");
    // No descriptor of ours leaks into the child (the one left is listdir's own).
    QTest::newRow("no other descriptors")
        << QStringLiteral("import os; print(sorted(set(map(int, os.listdir('/proc/self/fd'))) - {0, 1, 2}))")
        << QByteArray() << QByteArray("[3]");
    QTest::newRow("stderr in the same pipe")
        << QStringLiteral("import sys; sys.stderr.write('to stderr\\n')") << QByteArray() << QByteArray("to stderr");
}

void TestDosCommand::childSetting()
{
    QFETCH(QString, code);
    QFETCH(QByteArray, setEnv);
    QFETCH(QByteArray, expected);
    const QByteArray saved = qgetenv("PYTHONUNBUFFERED");
    if (setEnv.isNull())
        qunsetenv("PYTHONUNBUFFERED");
    else
        qputenv("PYTHONUNBUFFERED", setEnv);
    qputenv("QUINTREL_PROBE", "probe value");
    TDosCommand c;
    Recorder r;
    r.attach(c, this);
    c.CommandLine = QStringLiteral("probe");
    c.Arguments = QStringList{python(), QStringLiteral("-c"), code};
    c.Execute();
    if (saved.isNull())
        qunsetenv("PYTHONUNBUFFERED");
    else
        qputenv("PYTHONUNBUFFERED", saved);
    QTRY_COMPARE(r.terminated, 1);
    QCOMPARE(r.complete, QList<QByteArray>{expected});
}

void TestDosCommand::emptyCommandLineDoesNothing()
{
    TDosCommand c;
    Recorder r;
    r.attach(c, this);
    const TConsoleLinesPtr before = c.ConsoleLines();
    c.Arguments = standinArgs({QStringLiteral("--exit")});
    c.Execute();
    QCOMPARE(c.ConsoleLines(), before);
    // A second, real run shows that nothing of the first one arrives.
    c.CommandLine = QStringLiteral("x");
    c.Arguments = QStringList{python(), QStringLiteral("-c"), QStringLiteral("print('only')")};
    c.Execute();
    QTRY_COMPARE(r.terminated, 1);
    QCOMPARE(r.complete, QList<QByteArray>{"only"});
}

void TestDosCommand::startFailure_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("fieldSize"); // of an argument that the command line shows too
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("missing") << QStringLiteral("/nonexistent/python.exe") << 0;
    QTest::newRow("a folder") << QStringLiteral("FOLDER") << 0;
    QTest::newRow("not a program") << QStringLiteral("PLAINFILE") << 0;
    // More than the system takes for an argument: the start fails.
    QTest::newRow("a field of 1 MB") << QStringLiteral("PYTHON") << 1000000;
}

void TestDosCommand::startFailure()
{
    QFETCH(QString, program);
    QFETCH(int, fieldSize);
    if (program == QLatin1String("PYTHON")) {
        program = python();
    } else if (program == QLatin1String("FOLDER")) {
        program = tmp_->path();
    } else if (program == QLatin1String("PLAINFILE")) {
        program = tmp_->filePath(QStringLiteral("python.exe"));
        QFile f(program);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("just text\n");
        f.close();
        // Executable bits, but no program inside.
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    TDosCommand c;
    Recorder r;
    r.attach(c, this);
    const QString command = QLatin1Char('"') + program +
                            QStringLiteral("\" \"z2.py\" -D -L portuguese -X -w 80 -f 21 -W -");
    QString field;
    for (int k = 0; k < fieldSize; ++k)
        field += QChar(u'0' + k % 10);
    c.CommandLine = fieldSize ? command + QStringLiteral(" -X ") + field + QStringLiteral(" -w") : command;
    c.Arguments = QStringList{program, QStringLiteral("z2.py")};
    if (fieldSize)
        c.Arguments << QStringLiteral("-X") << field;
    c.Execute();
    QTRY_COMPARE(r.notices.size(), 1);
    if (!fieldSize) {
        QCOMPARE(r.notices.last(), command + QStringLiteral(" doesn't exist."));
    } else {
        // A box of a few lines: the command's start and end around an ellipsis.
        const QString &m = r.notices.last();
        QVERIFY2(m.size() <= 420, qPrintable(QString::number(m.size())));
        QVERIFY(m.startsWith(c.CommandLine.left(200) + QStringLiteral(" \u2026 ")));
        QVERIFY(m.endsWith(QStringLiteral(" \u2026 ") + c.CommandLine.right(200) + QStringLiteral(" doesn't exist.")));
    }
    // A later run works and brings its own events only.
    c.Arguments = QStringList{python(), QStringLiteral("-c"), QStringLiteral("print('after')")};
    c.Execute();
    QTRY_COMPARE(r.terminated, 1);
    QCOMPARE(r.complete, QList<QByteArray>{"after"});
    QCOMPARE(r.notices.size(), 1);
}

void TestDosCommand::flood()
{
    // Long enough that the flood lasts many of the timer's periods even on a fast,
    // idle machine (200,000 lines can arrive in 100 ms, a few periods).
    constexpr int kLines = 1000000;
    TDosCommand c;
    Recorder r;
    r.attach(c, this);
    // A timer of the window thread that must keep firing while the lines come in.
    int ticksDuringFlood = 0;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [&] {
        if (!r.complete.isEmpty() && r.terminated == 0)
            ++ticksDuringFlood;
    });
    timer.start();
    QElapsedTimer clock;
    clock.start();
    c.CommandLine = QStringLiteral("flood");
    c.Arguments = standinArgs(
        {QStringLiteral("--no-banner"), QStringLiteral("--exit"), QStringLiteral("--flood"), QString::number(kLines)});
    c.Execute();
    QTRY_COMPARE_WITH_TIMEOUT(r.terminated, 1, 120000);
    qInfo("%d lines in %lld ms, the 10 ms timer fired %d times meanwhile", kLines,
          static_cast<long long>(clock.elapsed()), ticksDuringFlood);
    const TConsoleLinesPtr lines = c.ConsoleLines();
    QCOMPARE(lines->Count(), kLines);
    QCOMPARE(r.complete.size(), kLines);
    int wrong = 0;
    lines->forEach(0, kLines, [&](qsizetype i, QByteArrayView v) {
        const QByteArray want = QByteArray("flood ") + QByteArray::number(i).rightJustified(6, '0');
        if (v != want || r.complete[i] != want)
            ++wrong;
    });
    QCOMPARE(wrong, 0);
    QVERIFY2(ticksDuringFlood >= 3, "the window thread was held up by the flood");
}

void TestDosCommand::lineWithoutEnd()
{
    // 128 MiB and a bit without a line end, then the child ends.
    constexpr qint64 kBytes = (qint64(128) << 20) + 12345;
    constexpr auto kBound = qint64(LineCutter::kMaxLine);
    TDosCommand c;
    qint64 completes = 0, wrongSize = 0, longestPartial = 0;
    int terminated = 0;
    connect(&c, &TDosCommand::OnNewLine, this, [&](QObject *, const QByteArray &line, TOutputType type) {
        if (type == TOutputType::PartialLine) {
            longestPartial = std::max(longestPartial, qint64(line.size()));
            return;
        }
        if (line.size() != std::min(kBound, kBytes - completes * kBound))
            ++wrongSize;
        ++completes;
    });
    connect(&c, &TDosCommand::OnTerminated, this, [&] { ++terminated; });
    c.CommandLine = QStringLiteral("line without end");
    c.Arguments = patternWriter(kBytes);
    const qint64 before = statusKb("VmRSS:");
    QVERIFY(resetPeak());
    c.Execute();
    QTRY_COMPARE_WITH_TIMEOUT(terminated, 1, 120000);
    const qint64 growthKb = statusKb("VmHWM:") - before;
    qInfo("%lld bytes without a line end: the peak grew by %lld KiB", static_cast<long long>(kBytes),
          static_cast<long long>(growthKb));
    // Far below the line: the line lives in the log, not in this program. (A
    // sanitizer's allocator keeps freed blocks a while: its peak says nothing.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    QVERIFY2(growthKb < (kBytes >> 10) / 4, qPrintable(QString::number(growthKb)));
#endif
    const qint64 pieces = (kBytes + kBound - 1) / kBound;
    QCOMPARE(completes, pieces);
    QCOMPARE(wrongSize, 0);
    QVERIFY(longestPartial <= kBound);
    const TConsoleLinesPtr lines = c.ConsoleLines();
    QCOMPARE(lines->Count(), pieces);
    QCOMPARE(lines->bytes(), quint64(kBytes));
    // The pieces in order are the output.
    qint64 at = 0, wrong = 0;
    lines->forEach(0, lines->Count(), [&](qsizetype, QByteArrayView v) {
        for (char ch : v)
            wrong += ch != patternAt(at++);
    });
    QCOMPARE(at, kBytes);
    QCOMPARE(wrong, 0);
}

void TestDosCommand::timeLimits_data()
{
    QTest::addColumn<int>("afterBeginning");
    QTest::addColumn<int>("afterLastOutput");
    QTest::addColumn<QString>("tick");   // the child's tick, seconds; empty: silent
    QTest::addColumn<bool>("limitEnds"); // the watch ends by the limit, child left running

    QTest::newRow("after beginning, chatty child") << 1 << 0 << QStringLiteral("0.1") << true;
    QTest::newRow("after last output, silent child") << 0 << 1 << QString() << true;
    QTest::newRow("after last output, chatty child") << 0 << 1 << QStringLiteral("0.1") << false;
    QTest::newRow("below 1, no limit") << 0 << -3 << QStringLiteral("0.1") << false;
}

void TestDosCommand::timeLimits()
{
    QFETCH(int, afterBeginning);
    QFETCH(int, afterLastOutput);
    QFETCH(QString, tick);
    QFETCH(bool, limitEnds);
    const QString pid = pidFile(QStringLiteral("limit"));
    const QString exitFile = tmp_->filePath(QStringLiteral("exit"));
    TDosCommand c;
    Recorder r;
    r.attach(c, this);
    c.CommandLine = QStringLiteral("limits");
    c.MaxTimeAfterBeginning = afterBeginning;
    c.MaxTimeAfterLastOutput = afterLastOutput;
    QStringList extra{
        QStringLiteral("--no-banner"), QStringLiteral("--pid-file"), pid, QStringLiteral("--exit-file"), exitFile,
        QStringLiteral("--lifetime"),  QStringLiteral("60")};
    if (!tick.isEmpty())
        extra << QStringLiteral("--tick") << tick;
    c.Arguments = standinArgs(extra);
    c.Execute();
    QTRY_VERIFY(readPid(pid) > 0);
    const qint64 child = readPid(pid);
    remember(child);

    if (limitEnds) {
        QTRY_COMPARE_WITH_TIMEOUT(r.terminated, 1, 15000);
        QVERIFY2(alive(child), "the time limit must leave the child running");
        // Its output goes on into the drain file, so that it never blocks.
        if (!tick.isEmpty()) {
            QTRY_COMPARE(drainFiles(stateHome_).size(), 1);
            const QString file = stateHome_ + QStringLiteral("/Quintrel/console/") + drainFiles(stateHome_).first();
            const qint64 size = sizeOf(file);
            QTRY_VERIFY(sizeOf(file) > size);
            // The log starts with the run's lines as the list holds them; the keeper's output follows.
            QCOMPARE(contents(file).left(r.complete.join('\n').size() + 1), r.complete.join('\n') + '\n');
        }
        QFile(exitFile).open(QIODevice::WriteOnly);
        QTRY_VERIFY(!alive(child));
    } else {
        // Well past one second of run, with lines all along: no limit ends it.
        QTRY_VERIFY_WITH_TIMEOUT(r.complete.size() >= 25, 15000);
        QCOMPARE(r.terminated, 0);
        QFile(exitFile).open(QIODevice::WriteOnly);
        QTRY_COMPARE(r.terminated, 1);
        QCOMPARE(r.complete.last(), QByteArray("bye"));
        QCOMPARE(drainFiles(stateHome_).size(), 1);
    }
}

void TestDosCommand::twoRunsShareTheCurrentList()
{
    const QString exitA = tmp_->filePath(QStringLiteral("exitA"));
    const QString exitB = tmp_->filePath(QStringLiteral("exitB"));
    TDosCommand c;
    Recorder r;
    r.attach(c, this);
    c.CommandLine = QStringLiteral("two");
    c.Arguments = numberedLines("A", exitA);
    c.Execute();
    QTRY_VERIFY(c.ConsoleLines()->Count() >= 3);
    const TConsoleLinesPtr first = c.ConsoleLines();
    c.Arguments = numberedLines("B", exitB);
    c.Execute();
    const qsizetype firstCount = first->Count();
    QVERIFY(c.ConsoleLines() != first);
    // Both runs now write into the new list; the old one no longer grows.
    // Waited for by content, not count: under load one child may write many
    // lines before the other writes its first.
    QTRY_VERIFY(hasNumberedLine(c.ConsoleLines(), "A ") && hasNumberedLine(c.ConsoleLines(), "B "));
    QFile(exitA).open(QIODevice::WriteOnly);
    QTRY_COMPARE(r.terminated, 1);
    QVERIFY(linesOf(c.ConsoleLines()).contains("A end"));
    QFile(exitB).open(QIODevice::WriteOnly);
    QTRY_COMPARE(r.terminated, 2);
    QCOMPARE(first->Count(), firstCount);
    const QList<QByteArray> lines = linesOf(c.ConsoleLines());
    QCOMPARE(lines.last(), QByteArray("B end"));
    // Each child's lines in the order it wrote them.
    for (const char *name : {"A ", "B "}) {
        int expect = -1;
        for (const QByteArray &l : lines) {
            if (!l.startsWith(name) || l.endsWith("end"))
                continue;
            const int n = l.mid(2).toInt();
            if (expect >= 0)
                QCOMPARE(n, expect);
            expect = n + 1;
        }
        QVERIFY(expect > 0);
    }
    // The events came once per line, in the order of the list.
    QCOMPARE(r.complete.mid(r.complete.size() - lines.size()), lines);
}

void TestDosCommand::destructionLeavesChildRunning()
{
    const QString pid = pidFile(QStringLiteral("kept"));
    const QString exitFile = tmp_->filePath(QStringLiteral("exit"));
    int events = 0;
    {
        TDosCommand c;
        connect(&c, &TDosCommand::OnNewLine, this, [&] { ++events; });
        connect(&c, &TDosCommand::OnTerminated, this, [&] { ++events; });
        c.CommandLine = QStringLiteral("kept");
        c.Arguments = standinArgs({QStringLiteral("--pid-file"), pid, QStringLiteral("--tick"), QStringLiteral("0.05"),
                                   QStringLiteral("--exit-file"), exitFile});
        c.Execute();
        QTRY_VERIFY(events >= 3);
    }
    const int atDestruction = events;
    const qint64 child = readPid(pid);
    remember(child);
    QVERIFY(alive(child));
    QTRY_COMPARE(drainFiles(stateHome_).size(), 1);
    const QString file = stateHome_ + QStringLiteral("/Quintrel/console/") + drainFiles(stateHome_).first();
    // The unfinished line comes first, then whatever the child writes from now on.
    QTRY_VERIFY(QFile::exists(file));
    const qint64 size = sizeOf(file);
    QTRY_VERIFY(sizeOf(file) > size + 20);
    QCOMPARE(events, atDestruction);
    QVERIFY(alive(child));
    // The keeper still writes into the log: no clean-up of old logs removes it.
    const std::filesystem::path dir = QFile::encodeName(stateHome_ + QStringLiteral("/Quintrel/console")).toStdString();
    console_logs::Prune(dir, {}, 0, 0);
    QVERIFY(QFile::exists(file));
    QFile(exitFile).open(QIODevice::WriteOnly);
    QTRY_VERIFY(contents(file).endsWith("bye\r\n"));
    QTRY_VERIFY(!alive(child));
    // Once the server and its keeper are gone, it is an old log like any other.
    QTRY_VERIFY_WITH_TIMEOUT((console_logs::Prune(dir, {}, 0, 0), !QFile::exists(file)), 20000);
}

void TestDosCommand::childOutlivesTheProgram()
{
    // A program of its own (this test in another mode) starts the server, sees
    // its first line and ends; the server must go on and still be able to write.
    const QString pid = pidFile(QStringLiteral("outlives"));
    const QString exitFile = tmp_->filePath(QStringLiteral("exit"));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome_);
    program.setProcessEnvironment(env);
    program.setProgram(QCoreApplication::applicationFilePath());
    program.setArguments(QStringList{QStringLiteral("--launch-and-end")} +
                         standinArgs({QStringLiteral("--pid-file"), pid, QStringLiteral("--tick"),
                                      QStringLiteral("0.05"), QStringLiteral("--exit-file"), exitFile}));
    program.start();
    QVERIFY(program.waitForStarted());
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
    const qint64 child = readPid(pid);
    QVERIFY(child > 0);
    remember(child);
    QVERIFY2(alive(child), "the server ended with the program");
    QTRY_COMPARE(drainFiles(stateHome_).size(), 1);
    const QString file = stateHome_ + QStringLiteral("/Quintrel/console/") + drainFiles(stateHome_).first();
    // Well beyond what a pipe holds without a reader: it must keep being read.
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(file) > 400, 20000);
    const qint64 size = sizeOf(file);
    QTRY_VERIFY(sizeOf(file) > size);
    QVERIFY(alive(child));
    QFile(exitFile).open(QIODevice::WriteOnly);
    QTRY_VERIFY(!alive(child));
}

// A log folder that someone else could control: the run is shown whole, the
// operator is told once, and nothing is written into it or changed in it.
void TestDosCommand::unusableLogFolder_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("told"); // part of the notice
    QTest::newRow("state folder is a link") << QStringLiteral("state link") << QStringLiteral("link simbólico");
    QTest::newRow("log folder is a link") << QStringLiteral("console link") << QStringLiteral("link simbólico");
    QTest::newRow("log folder open to others") << QStringLiteral("console 0777") << QStringLiteral("outras contas");
    QTest::newRow("log folder of another account") << QStringLiteral("console other") << QStringLiteral("outra conta");
    QTest::newRow("state folder is a file") << QStringLiteral("state file") << QStringLiteral("não é uma pasta");
}

// The state or log folder as `how` says, the links pointing at `elsewhere`.
void TestDosCommand::makeUnusable(const QString &how, const QString &elsewhere)
{
    const QString state = stateHome_ + QStringLiteral("/Quintrel");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir().mkpath(stateHome_));
    if (how == QLatin1String("state link")) {
        QVERIFY(QFile::link(elsewhere, state));
    } else if (how == QLatin1String("state file")) {
        QFile f(state);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(state));
        QVERIFY(::chmod(QFile::encodeName(state).constData(), 0700) == 0);
        const QString console = state + QStringLiteral("/console");
        if (how == QLatin1String("console link")) {
            QVERIFY(QFile::link(elsewhere, console));
        } else {
            QVERIFY(QDir().mkpath(console));
            QVERIFY(::chmod(QFile::encodeName(console).constData(),
                            how.endsWith(QLatin1String("0777")) ? 0777 : 0700) == 0);
            if (how.endsWith(QLatin1String("other")))
                QVERIFY(::chown(QFile::encodeName(console).constData(), 65534, 65534) == 0);
        }
    }
}

void TestDosCommand::unusableLogFolder()
{
    QFETCH(QString, how);
    QFETCH(QString, told);
    if (how.endsWith(QLatin1String("other")) && ::geteuid() != 0)
        QSKIP("only an administrator can give a folder to another account");
    const QString state = stateHome_ + QStringLiteral("/Quintrel");
    const QString elsewhere = tmp_->filePath(QStringLiteral("elsewhere"));
    makeUnusable(how, elsewhere);
    if (QTest::currentTestFailed())
        return;
    TDosCommand c;
    Recorder r;
    r.attach(c, this);
    ErrorBoxes catcher;
    connect(&c, &TDosCommand::OnError, this, [](QObject *, const QString &m) { showInABox(m); });
    c.CommandLine = QStringLiteral("probe");
    c.Arguments = QStringList{python(), QStringLiteral("-c"), QStringLiteral("for i in range(3000): print('line', i)")};
    c.Execute();
    QTRY_COMPARE(r.terminated, 1);
    QList<QByteArray> expected;
    for (int i = 0; i < 3000; ++i)
        expected << "line " + QByteArray::number(i);
    QCOMPARE(linesOf(c.ConsoleLines()), expected);
    QCOMPARE(r.complete, expected);
    QTRY_COMPARE(catcher.texts.size(), 1);
    QVERIFY2(catcher.texts.first().contains(told) && catcher.texts.first().contains(QStringLiteral("só na memória")),
             qPrintable(catcher.texts.first()));
    QTest::qWait(50);
    QCOMPARE(catcher.texts.size(), 1);
    // Nothing landed in the folder the link points to, and nothing was changed.
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    if (how.startsWith(QLatin1String("console ")) && !how.endsWith(QLatin1String("link"))) {
        const QString console = state + QStringLiteral("/console");
        struct stat st = {};
        QVERIFY(::lstat(QFile::encodeName(console).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, how.endsWith(QLatin1String("0777")) ? 0777u : 0700u);
        QCOMPARE(QDir(console).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

// A link planted at the name the run's log would take is never followed: the
// log takes the next free name, and the link's target stays untouched.
void TestDosCommand::logNameTakenByALink()
{
    const QString console = stateHome_ + QStringLiteral("/Quintrel/console");
    QVERIFY(QDir().mkpath(console));
    QVERIFY(::chmod(QFile::encodeName(stateHome_ + QStringLiteral("/Quintrel")).constData(), 0700) == 0);
    QVERIFY(::chmod(QFile::encodeName(console).constData(), 0700) == 0);
    const QString target = tmp_->filePath(QStringLiteral("target"));
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The names of this second and the next few: the run starts within them.
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now - 1; t <= now + 5; ++t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        char name[32];
        std::strftime(name, sizeof name, "%Y%m%d-%H%M%S.log", &tm);
        QVERIFY(QFile::link(target, console + u'/' + QString::fromLatin1(name)));
    }
    TDosCommand c;
    Recorder r;
    r.attach(c, this);
    c.CommandLine = QStringLiteral("probe");
    c.Arguments = QStringList{python(), QStringLiteral("-c"), QStringLiteral("print('secret')")};
    c.Execute();
    QTRY_COMPARE(r.terminated, 1);
    QCOMPARE(r.complete, QList<QByteArray>{"secret"});
    QCOMPARE(contents(target), QByteArray());
    QCOMPARE(r.notices, QStringList());
    const QStringList own = QDir(console).entryList({QStringLiteral("*-2.log")}, QDir::Files | QDir::NoSymLinks);
    QCOMPARE(own.size(), 1);
    QCOMPARE(contents(console + u'/' + own.first()), QByteArray("secret\n"));
}

// Without HOME the logs go under the account's own home, never into a
// folder that every account shares.
void TestDosCommand::stateFolderWithoutHome()
{
    const QByteArray home = qgetenv("HOME");
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    qunsetenv("HOME");
    qunsetenv("XDG_STATE_HOME");
    const std::filesystem::path dir = console_process::consoleDirectory();
    qputenv("HOME", home);
    qputenv("XDG_STATE_HOME", state);
    const passwd *pw = ::getpwuid(::geteuid());
    QVERIFY(pw && pw->pw_dir);
    QCOMPARE(QString::fromStdString(dir.string()),
             QFile::decodeName(pw->pw_dir) + QStringLiteral("/.local/state/Quintrel/console"));
}

// A run without a log, kept in memory, with little address space to spare: a
// gigabyte without a line end once ran it out of memory; now the line is cut
// into pieces and the run keeps its head and its newest lines within a bound,
// so the program goes on and the operator is told of each once.
void TestDosCommand::memoryRunWithLittleToSpare()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer's shadow memory does not fit an address-space limit");
#endif
    makeUnusable(QStringLiteral("state file"), tmp_->filePath(QStringLiteral("elsewhere")));
    if (QTest::currentTestFailed())
        return;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome_);
    program.setProcessEnvironment(env);
    program.setProgram(QCoreApplication::applicationFilePath());
    program.setArguments({QStringLiteral("--limited-memory"), python(), QStringLiteral("-c"),
                          QStringLiteral("import sys\nprint('before', flush=True)\nb = b'x' * (1 << 20)\n"
                                         "for i in range(1000): sys.stdout.buffer.write(b)\n")});
    program.start();
    QVERIFY(program.waitForStarted());
    QVERIFY(program.waitForFinished(120000));
    const QByteArray out = program.readAllStandardOutput();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, out.constData());
    QVERIFY2(out.contains("first line: before\n"), out.constData());
    // The log that could not be made, then the bound of a run kept in memory:
    // the gigabyte never outgrows the address space, the program goes on.
    QVERIFY2(out.contains("notices: 2\n"), out.constData());
    QVERIFY2(out.contains("só na memória"), out.constData());
    QVERIFY2(out.contains("chegou aos 64 MiB que pode ocupar"), out.constData());
}

namespace {

// The other mode: start the command given, wait for its first line, end.
int launchAndEnd(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(2);
    auto *c = new TDosCommand;
    c->CommandLine = QStringLiteral("outlives");
    c->Arguments = args;
    QObject::connect(c, &TDosCommand::OnNewLine, c, [] { QCoreApplication::quit(); });
    QTimer::singleShot(30000, c, [] { QCoreApplication::exit(3); });
    c->Execute();
    const int rc = QCoreApplication::exec();
    delete c; // the program's end: the component goes, the server stays
    return rc;
}

// The other mode: run the command given with little memory to spare and say
// what the run brought; ends when the run has ended.
int limitedMemory(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList notices;
    auto *c = new TDosCommand;
    QObject::connect(c, &TDosCommand::OnError, c, [&notices](QObject *, const QString &m) { notices << m; });
    c->CommandLine = QStringLiteral("greedy");
    c->Arguments = QCoreApplication::arguments().mid(2);
    QObject::connect(c, &TDosCommand::OnTerminated, c, [] { QCoreApplication::quit(); });
    QTimer::singleShot(100000, c, [] { QCoreApplication::exit(3); });
    // What this program maps now and 768 MiB more: the lines of a gigabyte outgrow it.
    QFile status(QStringLiteral("/proc/self/status"));
    long long vmKb = 0;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &l : status.readAll().split('\n'))
            if (l.startsWith("VmSize:"))
                vmKb = l.mid(7).trimmed().split(' ').first().toLongLong();
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(vmKb * 1024 + (768ll << 20));
    if (vmKb <= 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
        return 4;
    c->Execute();
    const int rc = QCoreApplication::exec();
    // Once the run's end is out, the notice (queued behind it) comes.
    for (int waited = 0; notices.isEmpty() && waited < 20000; waited += 10)
        QTest::qWait(10);
    QTest::qWait(100);
    const QByteArray first = c->ConsoleLines()->Count() ? (*c->ConsoleLines())[0] : QByteArray();
    std::printf("first line: %s\nnotices: %d\n%s\n", first.constData(), int(notices.size()),
                qPrintable(notices.join(u'\n')));
    std::fflush(stdout);
    delete c;
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--launch-and-end") == 0)
        return launchAndEnd(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--limited-memory") == 0)
        return limitedMemory(argc, argv);
    QApplication app(argc, argv);
    TestDosCommand test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dos_command.moc"
