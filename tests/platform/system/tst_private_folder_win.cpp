// Private folders and files on Windows: missing folders are made, and what could
// send a write elsewhere (a link, a file in a folder's place, a folder in a
// file's place, a file already there) is refused.
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <filesystem>
#include <io.h>
#include <optional>

#include "platform/system/private_folder.h"

#include <windows.h>

namespace fs = std::filesystem;

// As in any QtTest class, init and cleanup surround each test function, so each has a temporary
// folder of its own. Rights are not looked at here; the tests are about the kind of thing found at
// a path.
class tst_PrivateFolderWin final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(tmp_.emplace().isValid());
        // Wide characters all the way: a narrow string would pass through the code page and could
        // lose letters of the profile's name.
        root_ = fs::path(tmp_->path().toStdWString());
    }
    void cleanup() { tmp_.reset(); }

    void homeIsTheProfile()
    {
        const fs::path home = private_folder::homeDirectory();
        QVERIFY(home.is_absolute());
        QVERIFY(fs::is_directory(home));
        QCOMPARE(QString::fromStdWString(home.wstring()), qEnvironmentVariable("USERPROFILE"));
    }

    void missingFoldersAreMade()
    {
        // The middle name has letters outside ASCII, so a narrow conversion inside ensureFolder
        // would make a differently named folder and fail the check below.
        const fs::path folder = root_ / L"a" / L"configuração" / L"Quintrel";
        const auto r = private_folder::ensureFolder(folder);
        QVERIFY2(r.ok, r.error.c_str());
        QVERIFY(fs::is_directory(folder));
        // A second call finds the folder in place and must accept it.
        QVERIFY(private_folder::ensureFolder(folder).ok);
        QVERIFY(!private_folder::ensureFolder(fs::path(L"relative\\Quintrel")).ok);
    }

    void whatIsNotAFolderOrFileIsRefused()
    {
        const fs::path file = root_ / L"file";
        // The temporary QFile makes an empty file and closes it at the end of the statement, so no
        // open handle disturbs the checks.
        QVERIFY(QFile(QString::fromStdWString(file.wstring())).open(QIODevice::WriteOnly));
        auto r = private_folder::ensureFolder(file);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.find("não é uma pasta") != std::string::npos, r.error.c_str());
        QVERIFY(!private_folder::ensureFolder(file / L"below").ok);

        QVERIFY(private_folder::checkFile(file).ok);
        QVERIFY(private_folder::checkFile(root_ / L"missing").ok);
        // The opposite mix-up: root_ is a folder where a file is expected.
        r = private_folder::checkFile(root_);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.find("não é um arquivo comum") != std::string::npos, r.error.c_str());
    }

    void linksAreRefused()
    {
        const fs::path target = root_ / L"target";
        fs::create_directory(target);
        const fs::path link = root_ / L"link";
        // Without extra privileges Windows grants this only in developer mode, so a refusal skips
        // the test instead of failing it.
        if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                   SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
            QSKIP("this system makes no symbolic links for this account");
        // GetFileAttributesW describes the link and not its target. Where the reparse flag is
        // missing there is nothing by which a link could be told.
        const DWORD a = ::GetFileAttributesW(link.c_str());
        if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT))
            QSKIP("this system does not show its links as reparse points");
        const auto r = private_folder::ensureFolder(link);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.find("link") != std::string::npos, r.error.c_str());
        QVERIFY(!private_folder::checkFile(link).ok);
    }

    void createNewNeverOpensWhatIsThere()
    {
        const fs::path file = root_ / L"run.log";
        const int fd = private_folder::createNew(file);
        QVERIFY(fd >= 0);
        // Three bytes as a mark: a size still 3 at the end shows that the refused second call did
        // not truncate the file.
        QCOMPARE(::_write(fd, "abc", 3), 3);
        ::_close(fd);
        errno = 0;
        QCOMPARE(private_folder::createNew(file), -1);
        QCOMPARE(errno, EEXIST);
        QCOMPARE(fs::file_size(file), std::uintmax_t(3));
    }

private:
    std::optional<QTemporaryDir> tmp_;
    fs::path root_;
};

QTEST_GUILESS_MAIN(tst_PrivateFolderWin)
#include "tst_private_folder_win.moc"
