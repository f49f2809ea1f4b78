// The store's file back end: one file per root key in the user's configuration
// folder, written whole and atomically, shared between instances under a lock.
#include "platform/registry/registry_store.h"

#include "platform/system/private_folder.h"

#include <QSaveFile>
#include <QString>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace registry_store {

namespace {

constexpr auto kLockPatience = std::chrono::milliseconds(kLockPatienceMs);

constexpr std::string_view kComment =
    "Quintrel's settings, kept the way the Windows registry keeps them, in the\n"
    "export format of regedit, as UTF-8 text.\n"
    "Written by Quintrel; change it only while no Quintrel is running.";

class Fd
{
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string configHome()
{
    if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/')
        return x;
    const auto home = private_folder::HomeDirectory();
    return home.empty() ? std::string() : (home / ".config").string();
}

bool writable(const std::string &path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0; }

enum class LockStatus { Locked, Busy, Failed };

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
    const int waitFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (waitFd < 0)
        return LockStatus::Failed;
    struct Wait
    {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool locked = false;
        bool abandoned = false;
    };
    auto wait = std::make_shared<Wait>();
    try {
        std::thread([wait, waitFd] {
            int rc;
            do
                rc = ::flock(waitFd, LOCK_EX);
            while (rc != 0 && errno == EINTR);
            std::lock_guard guard(wait->m);
            // Given up on: closing the last descriptor lets the lock go again.
            ::close(waitFd);
            if (wait->abandoned)
                return;
            wait->locked = rc == 0;
            wait->done = true;
            wait->cv.notify_one();
        }).detach();
    } catch (const std::system_error &) {
        ::close(waitFd);
        return LockStatus::Failed;
    }
    std::unique_lock guard(wait->m);
    if (!wait->cv.wait_for(guard, kLockPatience, [&] { return wait->done; })) {
        wait->abandoned = true;
        return LockStatus::Busy;
    }
    return wait->locked ? LockStatus::Locked : LockStatus::Failed;
}

enum class ReadStatus { Ok, Absent, Denied, TooLarge };

ReadStatus readAll(const std::string &file, std::string &text)
{
    // Opened for writing too: a file this account may not write is not opened.
    // Never through a link (CheckFile has refused one already; this closes the gap).
    Fd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? ReadStatus::Absent : ReadStatus::Denied;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return ReadStatus::Denied;
    if (std::size_t(st.st_size) > kMaxFileBytes)
        return ReadStatus::TooLarge;
    text.clear();
    char buf[65536];
    for (;;) {
        const auto n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ReadStatus::Denied;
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
    if (text.size() > kMaxFileBytes)
        return false;
    // Old or new content, never a torn file, also when the process dies half-way.
    QSaveFile file(QString::fromStdString(where.file));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()))
        return false;
    if (!file.commit())
        return false;
    // The rename itself reaches the disk only with the folder.
    if (Fd dir(::open(where.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
        ::fsync(dir.get());
    return true;
}

class FileKey final : public OpenedKey
{
public:
    FileKey(Location where, Fd lock, Hive hive, std::string path)
        : where_(std::move(where)), lock_(std::move(lock)), hive_(std::move(hive)), path_(std::move(path))
    {
    }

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
        if (!validValueName(value.name) || value.data.size() > kMaxValueBytes)
            return false;
        Hive next = hive_;
        next.create(path_).set(value);
        if (!writeAll(where_, next))
            return false;
        hive_ = std::move(next);
        return true;
    }

private:
    Location where_;
    Fd lock_; // held until the key is closed
    Hive hive_;
    std::string path_;
};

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
    if (!keyPath || where.folder.empty())
        return r;
    const auto unsafe = [&r](std::string why) {
        r.status = OpenResult::Status::Unsafe;
        r.error = std::move(why);
        return std::move(r);
    };

    struct stat st{};
    const bool folderThere = ::lstat(where.folder.c_str(), &st) == 0;
    if (!folderThere && errno != ENOENT)
        return r;
    if (!folderThere && !canCreate) {
        r.status = OpenResult::Status::Missing;
        return r;
    }
    // Only a folder of this account that nobody else may change: whoever could
    // change it could choose the programs that "Iniciar" runs.
    if (const auto checked = private_folder::EnsureFolder(where.folder); !checked.ok) {
        // A folder that could not be made is the missing right of the account;
        // one that is there and refused is not to be trusted.
        if (::lstat(where.folder.c_str(), &st) != 0)
            return r;
        return unsafe(checked.error);
    }
    if (!writable(where.folder))
        return r;

    // Before anything is made there (the lock file), and once more under the lock.
    if (const auto checked = private_folder::CheckFile(where.file); !checked.ok)
        return unsafe(checked.error);
    Fd lockFd(::open((where.file + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lockFd)
        return r;
    switch (lock(lockFd.get())) {
    case LockStatus::Locked:
        break;
    case LockStatus::Busy:
        r.status = OpenResult::Status::Busy;
        return r;
    case LockStatus::Failed:
        return r;
    }
    // So that the file checked is the file read.
    if (const auto checked = private_folder::CheckFile(where.file); !checked.ok)
        return unsafe(checked.error);

    std::string text;
    Hive hive;
    hive.root = std::string(root);
    switch (readAll(where.file, text)) {
    case ReadStatus::Denied:
        return r;
    case ReadStatus::TooLarge:
        r.status = OpenResult::Status::Damaged;
        r.error = "the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
        return r;
    case ReadStatus::Absent:
        break;
    case ReadStatus::Ok: {
        ParseResult parsed = parse(text, root);
        if (!parsed.hive) {
            r.status = OpenResult::Status::Damaged;
            r.error = std::move(parsed.error);
            r.line = parsed.line;
            return r;
        }
        hive = std::move(*parsed.hive);
        break;
    }
    }

    if (!hive.exists(*keyPath)) {
        if (!canCreate) {
            r.status = OpenResult::Status::Missing;
            return r;
        }
        hive.create(*keyPath);
        if (!writeAll(where, hive))
            return r;
    }
    r.status = OpenResult::Status::Ok;
    r.key = std::make_unique<FileKey>(where, std::move(lockFd), std::move(hive), *keyPath);
    return r;
}

} // namespace registry_store
