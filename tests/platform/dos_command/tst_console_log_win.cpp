// The run logs' files on Windows: a new file per run that never reuses one
// already there, in use while it is held open for writing, readable meanwhile,
// appended to at the end whatever was read. (Held by the keeper: tst_dos_command_win.)
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <optional>

#include "platform/dos_command/console_process.h"

namespace cp = console_process;
namespace fs = std::filesystem;

class tst_ConsoleLogWin final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(tmp_.emplace().isValid());
        dir_ = fs::path(tmp_->path().toStdWString()) / L"Quintrel" / L"console";
    }
    void cleanup() { tmp_.reset(); }

    void newFileForEachRun()
    {
        cp::LogFile a = cp::createLog(dir_, "20261222-101500");
        cp::LogFile b = cp::createLog(dir_, "20261222-101500");
        QVERIFY2(a.file != cp::kNoHandle, a.error.c_str());
        QVERIFY2(b.file != cp::kNoHandle, b.error.c_str());
        QCOMPARE(QString::fromStdWString(a.path.filename().wstring()), QStringLiteral("20261222-101500.log"));
        QCOMPARE(QString::fromStdWString(b.path.filename().wstring()), QStringLiteral("20261222-101500-2.log"));
        cp::closeHandle(a.file);
        cp::closeHandle(b.file);
        // A folder in the way is reported, with its name.
        QVERIFY(QFile(QString::fromStdWString((dir_ / L"x").wstring())).open(QIODevice::WriteOnly));
        const cp::LogFile c = cp::createLog(dir_ / L"x", "run");
        QCOMPARE(c.file, cp::kNoHandle);
        QVERIFY2(c.error.find("não é uma pasta") != std::string::npos, c.error.c_str());
    }

    void inUseWhileHeldAnywhere()
    {
        cp::LogFile log = cp::createLog(dir_, "run");
        QVERIFY(log.file != cp::kNoHandle);
        QVERIFY(cp::logInUse(log.path));
        const cp::Handle reader = cp::openForReading(log.path);
        QVERIFY(reader != cp::kNoHandle);
        std::string error;
        QVERIFY(cp::writeAll(log.file, "abc\r\n", 5, error));
        char buf[16] = {};
        // A read in the writer's own file moves no write: the next one still appends.
        QCOMPARE(cp::readAt(log.file, 1, buf, 2), 2L);
        QVERIFY(cp::writeAll(log.file, "def", 3, error));
        QCOMPARE(cp::fileSize(reader), std::uint64_t(8));
        QCOMPARE(cp::readAt(reader, 0, buf, sizeof buf), 8L);
        QCOMPARE(QByteArray(buf, 8), QByteArray("abc\r\ndef"));
        QCOMPARE(cp::readAt(reader, 8, buf, sizeof buf), 0L);
        const cp::Space space = cp::spaceOf(log.file);
        QVERIFY(space.known);
        QVERIFY(space.total >= space.free && space.total > 0);
        cp::closeHandle(log.file);
        QVERIFY(!cp::logInUse(log.path)); // a reader does not count
        cp::closeHandle(reader);
        QVERIFY(!cp::logInUse(dir_ / L"missing.log"));
        QCOMPARE(cp::openForReading(dir_), cp::kNoHandle);
    }

    void freedRangeKeepsTheRest()
    {
        cp::LogFile log = cp::createLog(dir_, "run");
        std::string error;
        const std::string data(256 * 1024, 'x');
        QVERIFY(cp::writeAll(log.file, data.data(), data.size(), error));
        QVERIFY(cp::writeAll(log.file, "end", 3, error));
        if (!cp::freeRange(log.file, 0, 128 * 1024)) {
            cp::closeHandle(log.file);
            QSKIP("this file system gives no space back from inside a file");
        }
        QCOMPARE(cp::fileSize(log.file), std::uint64_t(data.size() + 3));
        char buf[3];
        QCOMPARE(cp::readAt(log.file, data.size(), buf, 3), 3L);
        QCOMPARE(QByteArray(buf, 3), QByteArray("end"));
        QCOMPARE(cp::readAt(log.file, 200 * 1024, buf, 1), 1L);
        QCOMPARE(buf[0], 'x');
        cp::closeHandle(log.file);
    }

    // The newest part moved down and the file cut after it, as a log past its
    // length bound is; the next write still appends at the new end.
    void movedDownAndCut()
    {
        cp::LogFile log = cp::createLog(dir_, "run");
        QVERIFY(log.file != cp::kNoHandle);
        std::string error;
        const std::string head(1000, 'h'), middle(3000, 'm'), newest(2000, 'n');
        for (const std::string &part : {head, middle, newest})
            QVERIFY(cp::writeAll(log.file, part.data(), part.size(), error));
        QVERIFY(cp::copyDown(log.file, head.size() + middle.size(), head.size(), newest.size()));
        QVERIFY(cp::truncate(log.file, head.size() + newest.size()));
        QVERIFY(cp::writeAll(log.file, "end", 3, error));
        QCOMPARE(cp::fileSize(log.file), std::uint64_t(head.size() + newest.size() + 3));
        std::string back(head.size() + newest.size() + 3, '\0');
        QCOMPARE(cp::readAt(log.file, 0, back.data(), back.size()), long(back.size()));
        QCOMPARE(QByteArray::fromStdString(back), QByteArray::fromStdString(head + newest + "end"));
        QVERIFY(cp::lengthLimit() >= std::uint64_t{1} << 40);
        cp::closeHandle(log.file);
    }

private:
    std::optional<QTemporaryDir> tmp_;
    fs::path dir_;
};

QTEST_GUILESS_MAIN(tst_ConsoleLogWin)
#include "tst_console_log_win.moc"
