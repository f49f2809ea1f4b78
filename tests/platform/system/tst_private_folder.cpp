// Private folders and files: what another account could change is refused,
// links are never followed, and nothing that is not ours changes its rights.
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/private_folder.h"

namespace fs = std::filesystem;

namespace {

// Reads the entry itself with lstat, so a link gives its own rights and not those of what it
// points to. The mask 07777 keeps the sticky bit beside the nine permission bits, which the 1777
// row needs. A path that cannot be read gives 0, which no expected mode in these tables equals.
mode_t modeOf(const fs::path &p)
{
    struct stat st = {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Empty when the system has no account 'nobody' or when the test already runs as it: in both cases
// there is no second owner to hand a folder to.
std::optional<uid_t> otherAccount()
{
    const passwd *pw = ::getpwnam("nobody");
    if (!pw || pw->pw_uid == ::geteuid())
        return std::nullopt;
    return pw->pw_uid;
}

} // namespace

// Every test function, and each row of a table, runs between its own init and cleanup, so it
// starts in an empty temporary folder and can plant whatever it likes there. The pattern is to
// plant something, call private_folder once, then look at both the result and what is left on
// disk.
class tst_private_folder final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(tmp_.emplace().isValid());
        root_ = fs::path(tmp_->path().toStdString());
    }
    void cleanup() { tmp_.reset(); }

    void missingFoldersAreMadePrivate()
    {
        const fs::path folder = root_ / "a" / "b" / "Quintrel";
        // Three levels are missing at once. The checks below look at each of them, since a folder
        // made with wider rights halfway up would let others swap what lies beneath it.
        const auto r = private_folder::ensureFolder(folder);
        QVERIFY2(r.ok, r.error.c_str());
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(root_ / "a"), mode_t(0700));
        QCOMPARE(modeOf(root_ / "a" / "b"), mode_t(0700));
        QCOMPARE(modeOf(root_), mode_t(0700)); // QTemporaryDir's own, untouched
    }

    // A folder that is not ours to use: refused, and left exactly as it was.
    void unsafeFolders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("group may write") << "0770"
                                         << "pode ser alterado por outras contas (direitos 0770)";
        QTest::newRow("anyone may write") << "0777"
                                          << "pode ser alterado por outras contas (direitos 0777)";
        QTest::newRow("sticky, anyone may write") << "1777"
                                                  << "pode ser alterado por outras contas (direitos 1777)";
        QTest::newRow("a link to a folder") << "link"
                                            << "é um link simbólico";
        QTest::newRow("a dangling link") << "dangling"
                                         << "é um link simbólico";
        QTest::newRow("a file") << "file"
                                << "não é uma pasta";
        QTest::newRow("another account's") << "other"
                                           << "pertence a outra conta";
    }
    void unsafeFolders()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        const fs::path folder = root_ / "Quintrel";
        // A decoy with rights no private folder would have. Only the "link" row points at it, but
        // it is checked after every row: had the call followed the link and narrowed the folder
        // behind it, 01777 would have become 0700.
        const fs::path target = root_ / "target";
        fs::create_directory(target);
        ::chmod(target.c_str(), 01777);
        if (kind == QLatin1String("link")) {
            fs::create_directory_symlink(target, folder);
        } else if (kind == QLatin1String("dangling")) {
            fs::create_directory_symlink(root_ / "nowhere", folder);
        } else if (kind == QLatin1String("file")) {
            QVERIFY(private_folder::createNew(folder) >= 0);
        } else if (kind == QLatin1String("other")) {
            // Only root may give a folder away, so an ordinary run skips this row.
            const auto other = otherAccount();
            if (!other || ::geteuid() != 0)
                QSKIP("needs root and an account 'nobody' to give the folder to");
            fs::create_directory(folder);
            ::chmod(folder.c_str(), 0755);
            // A group of -1 leaves the group as it is. With rights 0755 nobody else may write
            // here, so the owner is the one thing left to refuse.
            QCOMPARE(::chown(folder.c_str(), *other, gid_t(-1)), 0);
        } else {
            // The row's kind is the mode itself, read in base 8: "1777" gives 01777. It is set
            // with chmod because the umask trims the rights of a folder at creation but not those
            // given by chmod.
            fs::create_directory(folder);
            ::chmod(folder.c_str(), mode_t(kind.toUInt(nullptr, 8)));
        }
        // Taken before the call, since a refusal must leave the rights alone. For the two link
        // rows this is the mode of the link.
        const mode_t before = modeOf(folder);

        const auto r = private_folder::ensureFolder(folder);
        QVERIFY(!r.ok);
        // The message has to give the reason and, in single quotes, the very path that was asked
        // for.
        QVERIFY2(r.error.find(said.toStdString()) != std::string::npos, r.error.c_str());
        QVERIFY2(r.error.find("'" + folder.string() + "'") != std::string::npos, r.error.c_str());
        QCOMPARE(modeOf(folder), before);
        QCOMPARE(modeOf(target), mode_t(01777));
        // Making the folder through the dangling link would have created this one.
        QVERIFY(!fs::exists(root_ / "nowhere"));
    }

    // The counterpart of the refused rows: with 0755 others could look but not change anything, so
    // the folder's content can still be relied on and taking the extra rights away is enough.
    void readableFolderOfOursIsNarrowed()
    {
        const fs::path folder = root_ / "Quintrel";
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0755);
        QVERIFY(private_folder::ensureFolder(folder).ok);
        QCOMPARE(modeOf(folder), mode_t(0700));
    }

    void files_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("modeAfter"); // -1: not checked
        // A file that does not exist yet passes the check, so a caller can check before the first
        // write.
        QTest::newRow("missing") << "missing" << true << -1;
        QTest::newRow("private") << "0600" << true << 0600;
        QTest::newRow("readable by others: narrowed") << "0644" << true << 0600;
        // Narrowing only takes rights from group and others and adds none for the owner: 0644
        // becomes 0600, but 0400 stays 0400.
        QTest::newRow("read-only of ours stays so") << "0400" << true << 0400;
        QTest::newRow("group may write") << "0660" << false << 0660;
        QTest::newRow("anyone may write") << "0666" << false << 0666;
        QTest::newRow("a link to a private file") << "link" << false << -1;
        // Its mode 0600 would pass for a plain file, so it is the type that must be refused. A
        // check that simply opened the FIFO to read would hang here, as no writer ever comes.
        QTest::newRow("a FIFO") << "fifo" << false << 0600;
    }
    void files()
    {
        QFETCH(QString, kind);
        QFETCH(bool, ok);
        QFETCH(int, modeAfter);
        const fs::path file = root_ / "store.reg";
        const fs::path target = root_ / "target";
        // One check for two steps: had createNew failed with -1, close(-1) would fail too.
        QVERIFY(::close(private_folder::createNew(target)) == 0);
        if (kind == QLatin1String("link")) {
            fs::create_symlink(target, file);
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
        } else if (kind != QLatin1String("missing")) {
            QVERIFY(::close(private_folder::createNew(file)) == 0);
            ::chmod(file.c_str(), mode_t(kind.toUInt(nullptr, 8)));
        }
        const auto r = private_folder::checkFile(file);
        QCOMPARE(r.ok, ok);
        if (!ok)
            QVERIFY2(r.error.find("'" + file.string() + "'") != std::string::npos, r.error.c_str());
        if (modeAfter >= 0)
            QCOMPARE(modeOf(file), mode_t(modeAfter));
        // In the "link" row the file behind the link is private and ours, and still the link is
        // refused. Its rights are compared in every row.
        QCOMPARE(modeOf(target), mode_t(0600));
    }

    void createNewNeverFollowsOrReuses_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("a file") << "file";
        QTest::newRow("a link to a file") << "link";
        QTest::newRow("a dangling link") << "dangling";
    }
    void createNewNeverFollowsOrReuses()
    {
        QFETCH(QString, planted);
        const fs::path file = root_ / "console.log";
        const fs::path target = root_ / "target";
        if (planted == QLatin1String("file")) {
            QVERIFY(::close(private_folder::createNew(file)) == 0);
        } else {
            // The dangling row leaves the target out, so the link names a file that an open with
            // plain O_CREAT would bring into being.
            if (planted == QLatin1String("link"))
                QVERIFY(::close(private_folder::createNew(target)) == 0);
            fs::create_symlink(target, file);
        }
        // Cleared first, so that EEXIST below can only come from this call.
        errno = 0;
        QCOMPARE(private_folder::createNew(file), -1);
        QCOMPARE(errno, EEXIST);
        // The target exists afterwards only where the test made it, and it is still empty.
        QCOMPARE(fs::exists(target), planted == QLatin1String("link"));
        if (fs::exists(target))
            QCOMPARE(fs::file_size(target), std::uintmax_t(0));
    }

    void createdFileIsPrivate()
    {
        const fs::path file = root_ / "new";
        // With no umask the mode on disk is the one createNew asked for; a umask of 077 would turn
        // even 0666 into 0600 and hide the difference. The umask belongs to the whole process, so
        // it is put back before any check can leave the function.
        const mode_t old = ::umask(0);
        const int fd = private_folder::createNew(file);
        ::umask(old);
        QVERIFY(fd >= 0);
        // Close-on-exec keeps the descriptor from passing to programs started later.
        QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ::close(fd);
        QCOMPARE(modeOf(file), mode_t(0600));
    }

    void homeWithoutHomeVariable_data()
    {
        QTest::addColumn<QByteArray>("home"); // "<unset>": no variable at all
        QTest::newRow("unset") << QByteArray("<unset>");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("relative") << QByteArray("relative/home");
    }
    void homeWithoutHomeVariable()
    {
        QFETCH(QByteArray, home);
        const QByteArray saved = qgetenv("HOME");
        if (home == "<unset>")
            qunsetenv("HOME");
        else
            qputenv("HOME", home);
        const fs::path found = private_folder::homeDirectory();
        // Put back before the checks, because a failing one returns at once and would leave the
        // changed variable to the tests that follow.
        qputenv("HOME", saved);
        // Without a usable HOME the answer must be the folder in the account database for the
        // effective user.
        const passwd *pw = ::getpwuid(::geteuid());
        QVERIFY(pw);
        QCOMPARE(QString::fromStdString(found.string()), QString::fromLocal8Bit(pw->pw_dir));
    }

    // An absolute HOME wins over the account database and comes back as it was given; the test
    // never creates the folder.
    void homeFromVariable()
    {
        const QByteArray saved = qgetenv("HOME");
        qputenv("HOME", "/some/where");
        const fs::path found = private_folder::homeDirectory();
        qputenv("HOME", saved);
        QCOMPARE(found, fs::path("/some/where"));
    }

private:
    // Optional so that init can build a new folder in place for each test and cleanup can delete
    // it with all it holds. root_ is only its path, and is of use between those two calls.
    std::optional<QTemporaryDir> tmp_;
    fs::path root_;
};

QTEST_GUILESS_MAIN(tst_private_folder)
#include "tst_private_folder.moc"
