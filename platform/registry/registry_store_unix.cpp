// The store's file back end: one file per root key in the user's configuration
// folder, written whole and atomically, shared between instances under a lock.
#include "platform/registry/registry_store.h"

#include "platform/registry/registry_log.h"
#include "platform/system/private_folder.h"
#include "platform/system/unique_fd.h"

#include <QSaveFile>
#include <QString>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace registry_store {

namespace {

constexpr auto kLockPatience = std::chrono::milliseconds(kLockPatienceMs);

constexpr std::string_view kComment = "Quintrel's settings, kept the way the Windows registry keeps them, in the\n"
                                      "export format of regedit, as UTF-8 text.\n"
                                      "Written by Quintrel; change it only while no Quintrel is running.";

std::string configHome()
{
    if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/')
        return x;
    const auto home = private_folder::homeDirectory();
    return home.empty() ? std::string() : (home / ".config").string();
}

bool writable(const std::string &path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0; }

enum class LockStatus { Locked, Busy, Failed };

// A wait for the lock in the kernel's queue, shared by the thread that waits and
// the one that gives up waiting.
struct LockWait
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool locked = false;
    bool abandoned = false;
};

// What the waiting thread does: it takes the lock, or leaves it to the next in the
// queue when it has been given up on.
void waitInQueue(const std::shared_ptr<LockWait> &wait, UniqueFd fd)
{
    int rc;
    do
        rc = ::flock(fd.get(), LOCK_EX);
    while (rc != 0 && errno == EINTR);
    std::lock_guard guard(wait->m);
    // Given up on: closing the last descriptor lets the lock go again.
    fd.reset();
    if (wait->abandoned)
        return;
    wait->locked = rc == 0;
    wait->done = true;
    wait->cv.notify_one();
}

// Waits a short while for the other instances.
LockStatus lock(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return LockStatus::Locked;
    if (errno != EWOULDBLOCK)
        return LockStatus::Failed;
    // Waiting in the kernel's queue, rather than trying again now and then, keeps a
    // busy instance from starving this one; the thread keeps the wait bounded. It
    // waits on a duplicate of the descriptor: the lock belongs to both.
    UniqueFd waitFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!waitFd.valid())
        return LockStatus::Failed;
    auto wait = std::make_shared<LockWait>();
    try {
        // A thread that cannot start takes the duplicate down with it.
        std::thread(waitInQueue, wait, std::move(waitFd)).detach();
    } catch (const std::system_error &) {
        return LockStatus::Failed;
    }
    std::unique_lock guard(wait->m);
    if (!wait->cv.wait_for(guard, kLockPatience, [&] { return wait->done; })) {
        wait->abandoned = true;
        return LockStatus::Busy;
    }
    return wait->locked ? LockStatus::Locked : LockStatus::Failed;
}

// The cause of a failure that the caller learns only as a status, for the diagnostics.
void logFailure(const std::string &what, const std::string &path, int error = 0)
{
    if (error)
        qCInfo(lcRegistry, "Cannot %s '%s': %s", what.c_str(), path.c_str(), std::strerror(error));
    else
        qCInfo(lcRegistry, "Cannot %s '%s'", what.c_str(), path.c_str());
}

enum class ReadStatus { Ok, Absent, Denied, TooLarge };

ReadStatus readAll(const std::string &file, std::string &text)
{
    // Opened for writing too: a file this account may not write is not opened.
    // Never through a link (checkFile has refused one already; this closes the gap).
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return ReadStatus::Absent;
        logFailure("open the store", file, errno);
        return ReadStatus::Denied;
    }
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        logFailure("read the store (not a regular file)", file);
        return ReadStatus::Denied;
    }
    if (std::size_t(st.st_size) > kMaxFileBytes)
        return ReadStatus::TooLarge;
    text.clear();
    char buf[65536];
    for (;;) {
        const auto n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            logFailure("read the store", file, errno);
            return ReadStatus::Denied;
        }
        if (n == 0)
            return ReadStatus::Ok;
        text.append(buf, std::size_t(n));
        if (text.size() > kMaxFileBytes)
            return ReadStatus::TooLarge;
    }
}

bool writeAll(const Location &where, const Hive &hive)
{
    const std::string text = write(hive, kComment);
    if (text.size() > kMaxFileBytes) {
        logFailure("write the store (larger than the limit)", where.file);
        return false;
    }
    // Old or new content, never a torn file, also when the process dies half-way.
    QSaveFile file(QString::fromStdString(where.file));
    bool saved = file.open(QIODevice::WriteOnly);
    if (saved) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // commit() does not see a failure of its own final flush (QTBUG-75077): a
        // full disk would rename a short file over the store.
        saved = file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.flush() && file.commit();
    }
    if (!saved) {
        logFailure("write the store (" + file.errorString().toStdString() + ")", where.file);
        return false;
    }
    // The rename itself reaches the disk only with the folder.
    if (UniqueFd dir(::open(where.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid())
        ::fsync(dir.get());
    return true;
}

class FileKey final : public OpenedKey
{
public:
    FileKey(Location where, UniqueFd lock, Hive hive, std::string path)
        : where_(std::move(where)), lock_(std::move(lock)), hive_(std::move(hive)), path_(std::move(path))
    {}

    Query query(std::string_view name) override
    {
        const Key *key = hive_.find(path_);
        const Value *v = key ? key->find(name) : nullptr;
        if (!v)
            return {Status::Missing, {}};
        return {Status::Ok, *v};
    }

    bool set(const Value &value) override
    {
        if (!validValueName(value.name) || value.data.size() > kMaxValueBytes) {
            logFailure("set a value (a name the store cannot hold, or data too large) in", where_.file);
            return false;
        }
        Hive next = hive_;
        next.create(path_).set(value);
        if (!writeAll(where_, next))
            return false;
        hive_ = std::move(next);
        return true;
    }

private:
    Location where_;
    UniqueFd lock_; // held until the key is closed
    Hive hive_;
    std::string path_;
};

// The steps of openKey. Each returns whether to go on; when not, `r` holds the
// outcome (Denied unless it says otherwise).

bool unsafe(OpenResult &r, std::string why)
{
    r.status = OpenResult::Status::Unsafe;
    r.error = std::move(why);
    return false;
}

// Only a folder of this account that nobody else may change: whoever could
// change it could choose the programs that "Iniciar" runs.
bool prepareFolder(const Location &where, bool canCreate, OpenResult &r)
{
    struct stat st = {};
    const bool folderThere = ::lstat(where.folder.c_str(), &st) == 0;
    if (!folderThere && errno != ENOENT) {
        logFailure("examine the folder", where.folder, errno);
        return false;
    }
    if (!folderThere && !canCreate) {
        r.status = OpenResult::Status::Missing;
        return false;
    }
    if (const auto checked = private_folder::ensureFolder(where.folder); !checked.ok) {
        // A folder that could not be made is the missing right of the account;
        // one that is there and refused is not to be trusted.
        if (::lstat(where.folder.c_str(), &st) != 0) {
            qCInfo(lcRegistry, "%s", checked.error.c_str());
            return false;
        }
        return unsafe(r, checked.error);
    }
    if (!writable(where.folder)) {
        logFailure("write into the folder", where.folder, errno);
        return false;
    }
    return true;
}

// Keeps the other instances out until the key is closed, through a lock file
// beside the store. The store file is checked before anything is made there
// (the lock file), and once more under the lock, so that the file checked is
// the file read.
bool lockStore(const Location &where, UniqueFd &lockFd, OpenResult &r)
{
    if (const auto checked = private_folder::checkFile(where.file); !checked.ok)
        return unsafe(r, checked.error);
    const std::string lockFile = where.file + ".lock";
    lockFd.reset(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lockFd.valid()) {
        logFailure("open the lock file", lockFile, errno);
        return false;
    }
    switch (lock(lockFd.get())) {
    case LockStatus::Locked: break;
    case LockStatus::Busy: r.status = OpenResult::Status::Busy; return false;
    case LockStatus::Failed: logFailure("lock", lockFile); return false;
    }
    if (const auto checked = private_folder::checkFile(where.file); !checked.ok)
        return unsafe(r, checked.error);
    return true;
}

// The hive the store file holds; an empty one when there is no file yet.
bool readHive(const Location &where, std::string_view root, Hive &hive, OpenResult &r)
{
    std::string text;
    hive.root = std::string(root);
    switch (readAll(where.file, text)) {
    case ReadStatus::Denied: return false;
    case ReadStatus::TooLarge:
        r.status = OpenResult::Status::Damaged;
        r.error = "o arquivo passa de " + std::to_string(kMaxFileBytes >> 20) + " MiB";
        return false;
    case ReadStatus::Absent: return true;
    case ReadStatus::Ok: break;
    }
    ParseResult parsed = parse(text, root);
    if (!parsed.hive) {
        r.status = OpenResult::Status::Damaged;
        r.error = std::move(parsed.error);
        r.line = parsed.line;
        return false;
    }
    hive = std::move(*parsed.hive);
    return true;
}

// The key itself, made in the file when it is missing and `canCreate`.
bool ensureKey(const Location &where, Hive &hive, const std::string &path, bool canCreate, OpenResult &r)
{
    if (hive.exists(path))
        return true;
    if (!canCreate) {
        r.status = OpenResult::Status::Missing;
        return false;
    }
    hive.create(path);
    return writeAll(where, hive);
}

} // namespace

Location locate(std::string_view root)
{
    Location l;
    const std::string home = configHome();
    // No home: no store at all, rather than one in a shared or the root folder.
    if (home.empty())
        return l;
    l.folder = home + "/Quintrel";
    l.file = l.folder + "/" + std::string(root) + ".reg";
    return l;
}

OpenResult openKey(std::string_view root, std::string_view path, bool canCreate)
{
    OpenResult r;
    const Location where = locate(root);
    r.file = where.file;
    const auto keyPath = normalisePath(path);
    if (!keyPath || where.folder.empty()) {
        qCInfo(lcRegistry, "No key to open: %s",
               where.folder.empty() ? "this account has no home folder" : "the key path is not valid");
        return r;
    }
    UniqueFd lockFd;
    Hive hive;
    if (!prepareFolder(where, canCreate, r) || !lockStore(where, lockFd, r) || !readHive(where, root, hive, r) ||
        !ensureKey(where, hive, *keyPath, canCreate, r))
        return r;
    r.status = OpenResult::Status::Ok;
    r.key = std::make_unique<FileKey>(where, std::move(lockFd), std::move(hive), *keyPath);
    return r;
}

} // namespace registry_store
