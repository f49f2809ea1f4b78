// The line store: every line comes back as it went in, whatever the mix of
// lengths, across the edges of its chunks, index blocks and checkpoints, in
// memory and in a real log file; a disk that fails or runs short; the logs kept
// of earlier runs.
#include <QTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>

#include "platform/dos_command/console_lines.h"
#include "platform/dos_command/console_logs.h"
#include "platform/dos_command/console_process.h"
#include "platform/dos_command/log_space.h"

Q_DECLARE_METATYPE(QList<qsizetype>)

namespace {

QByteArray contents(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QByteArray> linesOf(const TConsoleLines &lines, qsizetype from = 0)
{
    QList<QByteArray> out;
    lines.forEach(from, lines.Count(), [&](qsizetype, QByteArrayView v) { out.append(v.toByteArray()); });
    return out;
}

// Lines of about 80 bytes, each one telling its number.
QList<QByteArray> numbered(qsizetype n, qsizetype from = 0)
{
    QList<QByteArray> out;
    out.reserve(n);
    for (qsizetype i = from; i < from + n; ++i)
        out << QByteArray::number(i).rightJustified(9, '0') + QByteArray(70, 'a' + static_cast<char>(i % 26));
    return out;
}

// The 80-byte line `numbered` makes for line i, into `to`.
void numberedLine(QByteArray &to, qsizetype i)
{
    to = QByteArray::number(i).rightJustified(9, '0') + QByteArray(70, 'a' + static_cast<char>(i % 26));
}

// Lines [from, from + n) as `numbered` makes them, in batches of a pipe's read,
// without holding them all.
void flood(TConsoleLines &lines, qsizetype from, qsizetype n)
{
    constexpr qsizetype kBatch = 800;
    QList<QByteArray> batch(kBatch);
    std::vector<QByteArrayView> views(kBatch);
    for (qsizetype at = from; at < from + n; at += kBatch) {
        const qsizetype k = std::min(kBatch, from + n - at);
        for (qsizetype j = 0; j < k; ++j) {
            numberedLine(batch[j], at + j);
            views[std::size_t(j)] = batch[j];
        }
        lines.addBatch(views.data(), k);
    }
}

// Lines [0, n) as `numbered` makes them, in batches of a pipe's read; with
// `unfinished`, each batch but the last ends in the next line's first half,
// given as the owner's unfinished line, which the next batch completes.
void floodWithUnfinished(TConsoleLines &lines, qsizetype n, bool unfinished)
{
    constexpr qsizetype kBatch = 800;
    QList<QByteArray> batch(kBatch);
    std::vector<QByteArrayView> views(kBatch);
    QByteArray next;
    for (qsizetype at = 0; at < n; at += kBatch) {
        const qsizetype k = std::min(kBatch, n - at);
        for (qsizetype j = 0; j < k; ++j) {
            numberedLine(batch[j], at + j);
            views[std::size_t(j)] = batch[j];
        }
        QByteArrayView partial;
        if (unfinished && at + k < n) {
            numberedLine(next, at + k);
            partial = QByteArrayView(next).first(next.size() / 2);
        }
        lines.addBatch(views.data(), k, partial);
    }
}

QByteArray joined(const QList<QByteArray> &lines)
{
    QByteArray all;
    for (const QByteArray &l : lines)
        all += l + '\n';
    return all;
}

// The file-size limit of this process (and of what it starts) for as long as it lives.
class FileSizeLimit final
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        if (ok_)
            ::setrlimit(RLIMIT_FSIZE, &old_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    bool ok_ = false;
};

// Bytes of the address space this process maps now.
rlim_t mappedBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith("VmSize:"))
            return rlim_t(l.mid(7).trimmed().split(' ').first().toULongLong()) << 10;
    return 0;
}

// The head a run keeps: the lines that start before kHeadBytes, counted as in the log.
qsizetype headOf(qsizetype lineBytes)
{
    const auto perLine = std::uint64_t(lineBytes) + 1;
    return qsizetype((log_space::kHeadBytes + perLine - 1) / perLine);
}

// Lines given up read as empty, the head and the rest as they went in.
void checkHeadGapRest(const TConsoleLines &lines, qsizetype total)
{
    const TConsoleLines::Gap gap = lines.omitted();
    QCOMPARE(lines.Count(), total);
    QCOMPARE(gap.from, headOf(79));
    QVERIFY2(gap.to > gap.from && gap.to < total, qPrintable(QStringLiteral("%1 %2").arg(gap.from).arg(gap.to)));
    QCOMPARE(lines.first(), gap.to);
    QCOMPARE(linesOf(lines).mid(0, gap.from), numbered(gap.from));
    QCOMPARE(lines[gap.from], QByteArray());
    QCOMPARE(lines[gap.to - 1], QByteArray());
    QCOMPARE(linesOf(lines, gap.to), numbered(total - gap.to, gap.to));
}

void addAll(TConsoleLines &lines, const QList<QByteArray> &all)
{
    std::vector<QByteArrayView> views(all.begin(), all.end());
    for (std::size_t from = 0; from < views.size(); from += 500)
        lines.addBatch(views.data() + from, static_cast<qsizetype>(std::min<std::size_t>(500, views.size() - from)));
}

} // namespace

class TestConsoleLines : public QObject
{
    Q_OBJECT

    static QByteArray lineOf(qsizetype i, qsizetype length)
    {
        QByteArray b(length, 'a' + static_cast<char>(i % 26));
        if (length > 0)
            b[0] = static_cast<char>('0' + i % 10);
        return b;
    }

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QList<qsizetype>>("lengths"); // {length, repeat} pairs
        QTest::addColumn<bool>("batch");
        QTest::addColumn<bool>("inFile");
        constexpr qsizetype MiB = 1 << 20;
        for (int mode = 0; mode < 3; ++mode) {
            const bool batch = mode != 0;
            const bool inFile = mode == 2;
            const char *how = inFile ? "batch, in a file" : batch ? "batch" : "one by one";
            QTest::addRow("empty lines only, %s", how) << QList<qsizetype>{0, 5} << batch << inFile;
            QTest::addRow("80-byte lines past an index block, %s", how)
                << QList<qsizetype>{79, 70000} << batch << inFile;
            QTest::addRow("chunk filled exactly, then more, %s", how)
                << QList<qsizetype>{MiB, 2, 0, 3, 10, 2} << batch << inFile;
            QTest::addRow("one byte over a chunk, %s", how) << QList<qsizetype>{MiB, 2, 1, 1, 7, 1} << batch << inFile;
            QTest::addRow("a line longer than a chunk between short ones, %s", how)
                << QList<qsizetype>{5, 3, 5 * MiB + 3, 1, 0, 1, 5, 3} << batch << inFile;
            QTest::addRow("empty lines at the end of a chunk, %s", how)
                << QList<qsizetype>{2 * MiB - 1, 1, 1, 1, 0, 4, 9, 1} << batch << inFile;
        }
    }
    void roundTrip()
    {
        QFETCH(QList<qsizetype>, lengths);
        QFETCH(bool, batch);
        QFETCH(bool, inFile);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path logDir =
            QFile::encodeName(dir.filePath(QStringLiteral("state/console"))).toStdString();
        QList<QByteArray> expected;
        for (qsizetype k = 0; k + 1 < lengths.size(); k += 2)
            for (qsizetype r = 0; r < lengths[k + 1]; ++r)
                expected << lineOf(expected.size(), lengths[k]);
        TConsoleLines lines = inFile ? TConsoleLines(console_process::createLog(logDir, "run")) : TConsoleLines();
        if (batch) {
            // In uneven batches, as reads of a pipe would bring them.
            std::vector<QByteArrayView> views(expected.begin(), expected.end());
            for (std::size_t from = 0, step = 1; from < views.size(); from += step, step = step * 3 % 1000 + 1)
                lines.addBatch(views.data() + from, static_cast<qsizetype>(std::min(step, views.size() - from)));
        } else {
            for (const QByteArray &l : expected)
                lines.Add(l);
        }
        QCOMPARE(lines.Count(), expected.size());
        std::uint64_t bytes = 0;
        for (const QByteArray &l : expected)
            bytes += static_cast<std::uint64_t>(l.size());
        QCOMPARE(lines.bytes(), bytes);
        qsizetype seen = 0;
        lines.forEach(0, lines.Count(), [&](qsizetype i, QByteArrayView v) {
            if (v == expected[i])
                ++seen;
        });
        QCOMPARE(seen, expected.size());
        // Reached from their checkpoints, in any order.
        const qsizetype last = expected.size() - 1;
        constexpr qsizetype kStride = TConsoleLines::kStride;
        for (qsizetype i : {last, qsizetype(0), last / 2, std::min(last, 2 * kStride - 1), std::min(last, kStride),
                            std::min(last, kStride - 1), last / 3})
            QCOMPARE(lines[i], expected[i]);
        if (inFile) {
            // The log reads as the lines, one a line.
            QByteArray joined;
            for (const QByteArray &l : expected)
                joined += l + '\n';
            QCOMPARE(contents(QFile::decodeName(lines.path().c_str())), joined);
            QCOMPARE(lines.takeNotice(), QString());
        }
    }

    // The owner's unfinished line goes into the log as it grows and is not
    // written again once complete; another run's line that comes in between
    // ends it there. The log and the list always agree.
    void unfinishedLines_data()
    {
        // Steps: "o:<lines separated by |>:<partial>" from the owner, "x:<lines>" from another run.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::addColumn<QByteArray>("unfinished");
        QTest::newRow("grows, then ends")
            << QStringList{QStringLiteral("o::ab"), QStringLiteral("o::abcd"), QStringLiteral("o:abcdef|g:h")}
            << QList<QByteArray>{"abcdef", "g"} << QByteArray("h");
        QTest::newRow("another run in between") << QStringList{QStringLiteral("o:a:bc"), QStringLiteral("x:X|Y"),
                                                               QStringLiteral("o::bcde"), QStringLiteral("o:bcdef:")}
                                                << QList<QByteArray>{"a", "bc", "X", "Y", "def"} << QByteArray();
        QTest::newRow("another run twice")
            << QStringList{QStringLiteral("o::p"),  QStringLiteral("x:X"), QStringLiteral("x:Y"),
                           QStringLiteral("o::pq"), QStringLiteral("x:Z"), QStringLiteral("o:pqr:")}
            << QList<QByteArray>{"p", "X", "Y", "q", "Z", "r"} << QByteArray();
        QTest::newRow("ended without new bytes") << QStringList{QStringLiteral("o::abc"), QStringLiteral("o:abc:")}
                                                 << QList<QByteArray>{"abc"} << QByteArray();
    }
    void unfinishedLines()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<QByteArray>, expected);
        QFETCH(QByteArray, unfinished);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path logDir = QFile::encodeName(dir.filePath(QStringLiteral("console"))).toStdString();
        TConsoleLines lines(console_process::createLog(logDir, "run"));
        for (const QString &step : steps) {
            const QList<QByteArray> parts = step.toLatin1().split(':');
            QList<QByteArray> add = parts[1].isEmpty() ? QList<QByteArray>() : parts[1].split('|');
            std::vector<QByteArrayView> views(add.begin(), add.end());
            const bool owner = parts[0] == "o";
            lines.addBatch(views.data(), static_cast<qsizetype>(views.size()),
                           owner ? QByteArrayView(parts[2]) : QByteArrayView(), owner);
        }
        QCOMPARE(linesOf(lines), expected);
        QByteArray joined;
        for (const QByteArray &l : expected)
            joined += l + '\n';
        QCOMPARE(contents(QFile::decodeName(lines.path().c_str())), joined + unfinished);
        for (qsizetype i = expected.size() - 1; i >= 0; --i)
            QCOMPARE(lines[i], expected[i]);
    }

    // A disk that fails during a run (here: the file size limit): every line
    // is still there, the log holds what it could take, the operator is told once.
    void diskFailsDuringRun()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path logDir = QFile::encodeName(dir.filePath(QStringLiteral("console"))).toStdString();
        TConsoleLines lines(console_process::createLog(logDir, "run"));
        const QList<QByteArray> expected = numbered(20000);
        rlimit old{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 512 * 1024;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        addAll(lines, expected);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(lines.Count(), expected.size());
        QCOMPARE(linesOf(lines), expected);
        const QString notice = lines.takeNotice();
        QVERIFY2(notice.contains(QStringLiteral("não pôde ser gravado")) && notice.contains(QStringLiteral("memória")),
                 qPrintable(notice));
        QCOMPARE(notice.count(QLatin1Char('\n')), 0);
        lines.Add("after");
        QCOMPARE(lines[lines.Count() - 1], QByteArray("after"));
        QCOMPARE(lines.takeNotice(), QString());
        QVERIFY(QFileInfo(QFile::decodeName(lines.path().c_str())).size() <= 512 * 1024);
    }

    // A run kept in memory (no log file, or one that failed on the way) within
    // a bound of the address space: its head and newest lines are kept, the
    // lines between given up, told once, and the program goes on. Memory that
    // runs out before the store's own bound costs lines, not the program.
    void memoryBounded_data()
    {
        QTest::addColumn<bool>("file");           // a log file that fails after 512 KiB
        QTest::addColumn<std::uint64_t>("bound"); // the store's bound; 0: its own
        QTest::addColumn<QString>("told");
        QTest::newRow("no log file") << false << std::uint64_t(0) << QStringLiteral("guardado na memória, chegou aos");
        QTest::newRow("the log fails on the way")
            << true << std::uint64_t(0) << QStringLiteral("guardado na memória, chegou aos");
        QTest::newRow("memory runs out first") << false << std::uint64_t(8) << QStringLiteral("Faltou memória"); // GiB
    }
    void memoryBounded()
    {
        QFETCH(bool, file);
        QFETCH(std::uint64_t, bound);
        QFETCH(QString, told);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        if (bound != 0)
            QSKIP("a sanitizer's shadow memory does not fit an address-space limit");
#endif
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path logDir = QFile::encodeName(dir.filePath(QStringLiteral("console"))).toStdString();
        TConsoleLines lines = file ? TConsoleLines(console_process::createLog(logDir, "run")) : TConsoleLines();
        lines.setMemoryBound(bound << 30);
        rlimit oldSize{}, oldSpace{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &oldSize) == 0 && ::getrlimit(RLIMIT_AS, &oldSpace) == 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = oldSize;
        small.rlim_cur = 512 * 1024;
        QVERIFY(!file || ::setrlimit(RLIMIT_FSIZE, &small) == 0);
        // 640 MB of lines in 256 MiB of address space.
        rlimit space = oldSpace;
        space.rlim_cur = mappedBytes() + (rlim_t{256} << 20);
        QVERIFY(::setrlimit(RLIMIT_AS, &space) == 0);
        constexpr qsizetype kLines = 8000000;
        flood(lines, 0, kLines);
        ::setrlimit(RLIMIT_AS, &oldSpace);
        ::setrlimit(RLIMIT_FSIZE, &oldSize);
        std::signal(SIGXFSZ, oldHandler);
        const QString notice = lines.takeNotice();
        QVERIFY2(notice.contains(told), qPrintable(notice));
        QCOMPARE(notice.count(told), 1);
        if (bound == 0) {
            checkHeadGapRest(lines, kLines);
        } else {
            // Lines were lost where memory ran out; the run goes on within what it had.
            const TConsoleLines::Gap gap = lines.omitted();
            QVERIFY(lines.Count() < kLines);
            QCOMPARE(gap.from, headOf(79));
            QCOMPARE(linesOf(lines).mid(0, gap.from), numbered(gap.from));
            QVERIFY(gap.to > gap.from);
            QCOMPARE(lines[gap.to - 1], QByteArray());
            QList<QByteArray> rest = linesOf(lines, gap.to);
            QCOMPARE(rest.last(), numbered(1, kLines - 1).first());
            QVERIFY(std::is_sorted(rest.begin(), rest.end()));
        }
        lines.Add("more");
        QCOMPARE(lines[lines.Count() - 1], QByteArray("more"));
    }

    // A small file system (a tmpfs of its own): the log keeps free the
    // smaller of a tenth of it and a GiB, so that most of it holds the log;
    // when it runs short, the head of the run stays and the oldest lines
    // after it are given back.
    void smallDisk()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray mountPoint = QFile::encodeName(dir.path());
        if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=128m,mode=0700") != 0)
            QSKIP("no file system of its own can be mounted here");
        const std::filesystem::path logDir = QByteArray(mountPoint + "/console").toStdString();
        bool ok = false;
        {
            TConsoleLines lines(console_process::createLog(logDir, "run"));
            // 96 MB: within what a tenth of the disk leaves.
            constexpr qsizetype kFits = 1200000;
            flood(lines, 0, kFits);
            [&] {
                QCOMPARE(lines.takeNotice(), QString());
                QCOMPARE(lines.first(), qsizetype(0));
                QCOMPARE(lines[0], numbered(1).first());
                // 60 MB more: the head and the newest lines stay.
                constexpr qsizetype kMore = 750000;
                flood(lines, kFits, kMore);
                checkHeadGapRest(lines, kFits + kMore);
                const QString notice = lines.takeNotice();
                QVERIFY2(notice.contains(QStringLiteral("quase cheio")), qPrintable(notice));
                struct statvfs v = {};
                QVERIFY(::statvfs(mountPoint.constData(), &v) == 0);
                QVERIFY(std::uint64_t(v.f_bavail) * v.f_frsize >= log_space::reserveFor(128u << 20));
                ok = true;
            }();
        }
        ::umount2(mountPoint.constData(), MNT_DETACH);
        QVERIFY(ok);
    }

    // A file system short of the space the log keeps free: the oldest part of
    // the run's own log after its head is given back to it, the rest reads as
    // before, told once.
    void oldestGivenUpForSpace()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path logDir = QFile::encodeName(dir.filePath(QStringLiteral("console"))).toStdString();
        TConsoleLines lines(console_process::createLog(logDir, "run"));
        // More than the file system has: every look at the space finds it short.
        lines.setKeepFree(std::uint64_t{1} << 62);
        const QList<QByteArray> expected = numbered(500000); // 40 MB
        addAll(lines, expected);
        QCOMPARE(lines.Count(), expected.size());
        const qsizetype first = lines.first();
        QVERIFY(first > 0);
        QCOMPARE(first % TConsoleLines::kStride, 0);
        QVERIFY(first < lines.Count());
        QCOMPARE(lines[first], expected[first]);
        QCOMPARE(lines[first - 1], QByteArray());
        checkHeadGapRest(lines, expected.size());
        QCOMPARE(lines[lines.Count() - 1], expected.last());
        QCOMPARE(linesOf(lines, first), expected.mid(first));
        struct stat st = {};
        QVERIFY(::stat(lines.path().c_str(), &st) == 0);
        QVERIFY2(std::uint64_t(st.st_blocks) * 512 < std::uint64_t(st.st_size) / 2, "the space was not given back");
        const QString notice = lines.takeNotice();
        // Told at the first time, not again as more goes.
        QVERIFY2(notice.contains(QStringLiteral("quase cheio")) && notice.count(QLatin1Char('\n')) == 0,
                 qPrintable(notice));
        lines.Add("more");
        QCOMPARE(lines.takeNotice(), QString());
    }

    // A file-size limit (ulimit -f), with the signal of a write past it left
    // as it is: the process lives, the log stays within the limit with its
    // head and its newest lines, the operator is told once, and the lines
    // kept read back as they went in. A limit below the head leaves the run
    // in memory, as a failing disk does.
    void fileSizeLimit_data()
    {
        QTest::addColumn<qint64>("limitKiB");
        QTest::addColumn<bool>("unfinished"); // each batch ends in a line given unfinished first
        QTest::addColumn<bool>("inFile");     // the log is still written at the end
        QTest::newRow("8 MiB") << qint64{8192} << false << true;
        QTest::newRow("8 MiB, a line unfinished at the end of each batch") << qint64{8192} << true << true;
        QTest::newRow("3 MiB: the newest moved often") << qint64{3072} << false << true;
        QTest::newRow("below the head") << qint64{512} << false << false;
    }
    void fileSizeLimit()
    {
        QFETCH(qint64, limitKiB);
        QFETCH(bool, unfinished);
        QFETCH(bool, inFile);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path logDir = QFile::encodeName(dir.filePath(QStringLiteral("console"))).toStdString();
        TConsoleLines lines(console_process::createLog(logDir, "run"));
        const QString log = QFile::decodeName(lines.path().c_str());
        constexpr qsizetype kLines = 500000; // 40 MB
        {
            FileSizeLimit limit(rlim_t(limitKiB) << 10);
            QVERIFY(limit.ok());
            floodWithUnfinished(lines, kLines, unfinished);
        }
        QCOMPARE(lines.Count(), kLines);
        const QString notice = lines.takeNotice();
        if (!inFile) {
            QVERIFY2(notice.contains(QStringLiteral("não pôde ser gravado")), qPrintable(notice));
            QCOMPARE(linesOf(lines), numbered(kLines));
            return;
        }
        QVERIFY2(notice.contains(QStringLiteral("maior tamanho")) && notice.count(QLatin1Char('\n')) == 0,
                 qPrintable(notice));
        QVERIFY(lines.file() != console_process::kNoHandle);
        QVERIFY(QFileInfo(log).size() <= limitKiB << 10);
        checkHeadGapRest(lines, kLines);
        // The log itself: the head, then the lines kept, one a line.
        const TConsoleLines::Gap gap = lines.omitted();
        QCOMPARE(contents(log), joined(numbered(gap.from)) + joined(numbered(kLines - gap.to, gap.to)));
        lines.Add("more");
        QCOMPARE(lines[kLines], QByteArray("more"));
        QCOMPARE(lines.takeNotice(), QString());
    }

    // A read in the middle of the oldest lines kept when they are given up
    // and the newest moved down over them: it hands out none of the lines
    // now in their place, only those it read before (or none, for the lines
    // given up).
    void readWhileTheNewestMove()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path logDir = QFile::encodeName(dir.filePath(QStringLiteral("console"))).toStdString();
        TConsoleLines lines(console_process::createLog(logDir, "run"));
        FileSizeLimit limit(rlim_t{3} << 20);
        QVERIFY(limit.ok());
        qsizetype added = 0;
        const auto addUntilMoved = [&] {
            const qsizetype first = lines.first();
            for (; lines.first() == first && added < 1000000; added += 800)
                flood(lines, added, 800);
        };
        addUntilMoved();
        // More than the reader's block of the file: the later lines are read after the move.
        const qsizetype first = lines.first();
        constexpr qsizetype kRead = 3000;
        std::atomic<bool> reading{false}, moved{false};
        qsizetype wrong = 0, empty = 0;
        std::thread reader([&] {
            QByteArray want;
            lines.forEach(first, first + kRead, [&](qsizetype i, QByteArrayView v) {
                if (i == first) {
                    reading = true;
                    while (!moved)
                        std::this_thread::yield();
                }
                numberedLine(want, i);
                empty += v.isEmpty();
                wrong += !v.isEmpty() && v != want;
            });
        });
        while (!reading)
            std::this_thread::yield();
        addUntilMoved();
        moved = true;
        reader.join();
        QCOMPARE(wrong, qsizetype{0});
        QVERIFY2(empty > 0, "the read saw no line given up");
        QVERIFY(lines.first() >= first + kRead);
    }

    // The length bound and another program's shortening of the log, in
    // either order: the store's own cut is never taken for a shortening, the
    // lines read in anew are read where the file has them, and the next cut
    // moves the right bytes; the log holds, one a line, the lines kept.
    void shortenedAndBounded_data()
    {
        QTest::addColumn<bool>("cutFirst");    // the bound reached before the log is shortened
        QTest::addColumn<qint64>("shortenTo"); // -1: to half of its length
        QTest::newRow("cut, then emptied") << true << qint64{0};
        QTest::newRow("cut, then cut within a line") << true << qint64{-1};
        QTest::newRow("cut within a line, then the bound") << false << qint64{-1};
        QTest::newRow("emptied, then the bound") << false << qint64{0};
    }
    void shortenedAndBounded()
    {
        QFETCH(bool, cutFirst);
        QFETCH(qint64, shortenTo);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path logDir = QFile::encodeName(dir.filePath(QStringLiteral("console"))).toStdString();
        TConsoleLines lines(console_process::createLog(logDir, "run"));
        const QString log = QFile::decodeName(lines.path().c_str());
        constexpr qint64 kLimit = qint64{3} << 20;
        FileSizeLimit limit(rlim_t{kLimit});
        QVERIFY(limit.ok());
        qsizetype n = 0;
        for (; cutFirst ? lines.first() == 0 : n < 20000; n += 800)
            flood(lines, n, 800);
        QVERIFY(n < 200000);
        QCOMPARE(lines.first() > 0, cutFirst);
        QVERIFY(!lines.followFile()); // its own cut is no shortening
        QCOMPARE(lines.Count(), n);

        QFile file(log);
        const qint64 size = shortenTo < 0 ? file.size() / 2 + 7 : shortenTo;
        QByteArray held = contents(log).first(size);
        QVERIFY(file.resize(size));
        QVERIFY(lines.followFile());
        QCOMPARE(lines.omitted().from, qsizetype{0});
        QCOMPARE(lines.omitted().to, n);
        // What the file held, then the run's next lines, past the bound again.
        QList<QByteArray> after = held.isEmpty() ? QList<QByteArray>() : held.split('\n');
        if (!after.isEmpty() && after.last().isEmpty())
            after.removeLast();
        QCOMPARE(linesOf(lines, n), after);
        const qsizetype next = n + after.size();
        constexpr qsizetype kMore = 100000; // 8 MB
        flood(lines, next, kMore);
        after += numbered(kMore, next);
        QCOMPARE(lines.Count(), next + kMore);
        const TConsoleLines::Gap gap = lines.omitted();
        QCOMPARE(gap.from, qsizetype{0});
        QVERIFY2(gap.to > next && gap.to < next + kMore, qPrintable(QString::number(gap.to)));
        QCOMPARE(linesOf(lines, gap.to), after.mid(gap.to - n));
        QVERIFY(QFileInfo(log).size() <= kLimit);
        QCOMPARE(contents(log), joined(after.mid(gap.to - n)));
        QVERIFY(!lines.followFile());
    }

    // The logs of earlier runs: the last runs within the count and the bytes,
    // the oldest going first, never one that a process still holds open. Each
    // log has the index file that older versions wrote beside it: it goes with
    // its log.
    void prune_data()
    {
        QTest::addColumn<QList<qsizetype>>("sizes"); // MiB of each earlier run, oldest first; -1: a drain file
        QTest::addColumn<qsizetype>("held");         // the run a process holds open, or -1
        QTest::addColumn<QList<qsizetype>>("kept");  // the runs left
        QList<qsizetype> small(25, 0), lastNineteen;
        for (qsizetype i = 6; i < 25; ++i)
            lastNineteen << i;
        QTest::newRow("25 runs: the last 19 and the new one") << small << qsizetype(-1) << lastNineteen;
        QTest::newRow("the oldest held open stays") << small << qsizetype(0) << (QList<qsizetype>{0} + lastNineteen);
        QTest::newRow("2 GiB in all") << QList<qsizetype>{1024, 1, 1024, 1000, 1000} << qsizetype(-1)
                                      << QList<qsizetype>{3, 4};
        QTest::newRow("an older small one goes once a newer one is over")
            << QList<qsizetype>{1, 1500, 1000} << qsizetype(-1) << QList<qsizetype>{2};
        QTest::newRow("few and small: all stay")
            << QList<qsizetype>{1, 2, 3} << qsizetype(-1) << QList<qsizetype>{0, 1, 2};
        // Negative sizes: drain files of earlier versions, beside the log folder.
        QList<qsizetype> mixed(12, 0);
        for (qsizetype i = 0; i < 12; i += 2)
            mixed[i] = -1;
        mixed += QList<qsizetype>(12, 0);
        QList<qsizetype> lastOnes;
        for (qsizetype i = 5; i < 24; ++i)
            lastOnes << i;
        QTest::newRow("drain files of earlier versions count as runs") << mixed << qsizetype(-1) << lastOnes;
    }
    void prune()
    {
        QFETCH(QList<qsizetype>, sizes);
        QFETCH(qsizetype, held);
        QFETCH(QList<qsizetype>, kept);
        QTemporaryDir state;
        QVERIFY(state.isValid());
        QVERIFY(QDir(state.path()).mkdir(QStringLiteral("console")));
        const QDir dir(state.filePath(QStringLiteral("console")));
        const auto name = [](qsizetype i) { return QStringLiteral("20260101-%1").arg(i, 6, 10, QLatin1Char('0')); };
        QStringList legacyKept;
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            if (sizes[i] < 0) {
                QFile f(state.filePath(QStringLiteral("console-") + name(i) + QStringLiteral("-77.log")));
                QVERIFY(f.open(QIODevice::WriteOnly));
                if (kept.contains(i))
                    legacyKept << f.fileName().section(u'/', -1);
                continue;
            }
            QFile f(dir.filePath(name(i) + QStringLiteral(".log")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(sizes[i] << 20)); // sparse: the size counts, not the disk
            QFile idx(dir.filePath(name(i) + QStringLiteral(".idx")));
            QVERIFY(idx.open(QIODevice::WriteOnly));
        }
        // Another instance's run, still writing: a process of its own holds the log.
        QProcess holder;
        if (held >= 0) {
            holder.start(
                QStandardPaths::findExecutable(QStringLiteral("python3")),
                {QStringLiteral("-c"),
                 QStringLiteral("import fcntl, sys\nf = open(sys.argv[1], 'a')\nfcntl.flock(f, fcntl.LOCK_EX)\n"
                                "print('held', flush=True)\nsys.stdin.read()\n"),
                 dir.filePath(name(held) + QStringLiteral(".log"))});
            QVERIFY(holder.waitForReadyRead(20000));
        }
        const std::filesystem::path current =
            QFile::encodeName(dir.filePath(QStringLiteral("20270101-000000.log"))).toStdString();
        console_logs::Prune(QFile::encodeName(dir.path()).toStdString(), current);
        if (held >= 0) {
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(20000));
        }
        QStringList expected, expectedIdx;
        for (qsizetype i : kept) {
            if (sizes[i] < 0)
                continue;
            expected << name(i) + QStringLiteral(".log");
            expectedIdx << name(i) + QStringLiteral(".idx");
        }
        QCOMPARE(dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name), expected);
        QCOMPARE(dir.entryList({QStringLiteral("*.idx")}, QDir::Files, QDir::Name), expectedIdx);
        QCOMPARE(QDir(state.path()).entryList({QStringLiteral("console-*.log")}, QDir::Files, QDir::Name), legacyKept);
    }

    // Files of the operator's in the log folders are no runs: none takes a
    // run's place, none goes, however its name sorts.
    void pruneLeavesOtherFiles()
    {
        QTemporaryDir state;
        QVERIFY(state.isValid());
        QVERIFY(QDir(state.path()).mkdir(QStringLiteral("console")));
        const QDir dir(state.filePath(QStringLiteral("console")));
        const QStringList others = {QStringLiteral("notes.log"),
                                    QStringLiteral("000.log"),
                                    QStringLiteral("20260101.log"),
                                    QStringLiteral("20260101-000000-x.log"),
                                    QStringLiteral("20260101-000000-1234.log"),
                                    QStringLiteral("2026010a-000000.log"),
                                    QStringLiteral("20260101-0000000.log")};
        const QStringList otherDrains = {QStringLiteral("console-0.log"), QStringLiteral("console-notes.log")};
        QStringList runs;
        for (int i = 0; i < 25; ++i)
            runs << QStringLiteral("20260101-%1%2.log").arg(i, 6, 10, QLatin1Char('0')).arg(i % 2 ? u"-2" : u"");
        for (const QString &name : others + runs) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        for (const QString &name : otherDrains) {
            QFile f(state.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const std::filesystem::path current =
            QFile::encodeName(dir.filePath(QStringLiteral("20270101-000000.log"))).toStdString();
        console_logs::Prune(QFile::encodeName(dir.path()).toStdString(), current);
        QStringList expected = others + runs.mid(6); // the last 19 runs and the new one
        expected.sort();
        QCOMPARE(dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name), expected);
        QCOMPARE(QDir(state.path()).entryList({QStringLiteral("console-*.log")}, QDir::Files, QDir::Name), otherDrains);
    }
};

QTEST_GUILESS_MAIN(TestConsoleLines)
#include "tst_console_lines.moc"
