// The machine's id on Linux: the one systemd or D-Bus keeps for this installation.
// Where there is none (many containers), the account's own key in its data folder.
#include "platform/data_protection.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/private_folder.h"

namespace data_protection {

namespace {

std::string quoted(const std::filesystem::path &p) { return "'" + p.string() + "'"; }

std::string failed(const char *what, const std::filesystem::path &p, int error)
{
    return std::string("Cannot ") + what + " the sealing key " + quoted(p) + ": " + std::strerror(error) + ".";
}

struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

enum class Read { Ok, Missing, Failed };

// Reads the key from `file`: a private regular file of this account holding
// exactly the key's bytes. Anything else is refused, never repaired: it may be
// what sealed a stored password, or another account's doing.
Read readKey(const std::filesystem::path &file, std::span<std::byte, kAccountKeyBytes> key, std::string &error)
{
    if (const auto r = private_folder::CheckFile(file); !r.ok) {
        error = r.error;
        return Read::Failed;
    }
    Descriptor in{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0) {
        if (errno == ENOENT)
            return Read::Missing;
        error = failed("open", file, errno);
        return Read::Failed;
    }
    // What CheckFile saw may have been swapped since: look at what is open.
    struct stat st{};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077)) {
        error = "The sealing key " + quoted(file) + " is not a private file of this account; it is not used.";
        return Read::Failed;
    }
    std::array<unsigned char, kAccountKeyBytes + 1> buffer{};
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(in.fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = failed("read", file, errno);
            sodium_memzero(buffer.data(), buffer.size());
            return Read::Failed;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    const bool whole = got == kAccountKeyBytes;
    if (whole)
        std::memcpy(key.data(), buffer.data(), kAccountKeyBytes);
    sodium_memzero(buffer.data(), buffer.size());
    if (!whole) {
        error = "The sealing key " + quoted(file) + " is damaged (" + std::to_string(got) +
                (got > kAccountKeyBytes ? " or more" : "") + " bytes instead of " + std::to_string(kAccountKeyBytes) +
                "); it is not used. Passwords sealed with it are lost: remove it, and save the password again.";
        return Read::Failed;
    }
    return Read::Ok;
}

bool writeAll(int fd, const unsigned char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Puts the complete file `from` in place as `to`, never over anything already
// there. A hard link first; where the file system has none, a rename that does
// not replace.
int placeWithoutReplacing(const std::filesystem::path &from, const std::filesystem::path &to)
{
    if (::link(from.c_str(), to.c_str()) == 0)
        return 0;
    if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK))
        return errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

} // namespace

std::optional<std::string> machineId()
{
    for (const char *file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string id;
        if (in && std::getline(in, id)) {
            while (!id.empty() && (id.back() == ' ' || id.back() == '\r' || id.back() == '\t'))
                id.pop_back();
            if (!id.empty())
                return id;
        }
    }
    return std::nullopt;
}

std::filesystem::path accountKeyFile()
{
    std::filesystem::path data;
    if (const char *x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/')
        data = x;
    else if (const auto home = private_folder::HomeDirectory(); !home.empty())
        data = home / ".local" / "share";
    else
        return {};
    return data / "Quintrel" / "sealing.key";
}

bool accountKey(std::span<std::byte, kAccountKeyBytes> key, bool create, std::string &error)
{
    const auto file = accountKeyFile();
    if (file.empty()) {
        error = "There is no folder for this account's sealing key (no home folder).";
        return false;
    }
    const auto folder = file.parent_path();
    if (create) {
        if (const auto r = private_folder::EnsureFolder(folder); !r.ok) {
            error = r.error;
            return false;
        }
    }
    switch (readKey(file, key, error)) {
    case Read::Ok: return true;
    case Read::Failed: return false;
    case Read::Missing: break;
    }
    if (!create) {
        error = "There is no sealing key " + quoted(file) + ".";
        return false;
    }
    if (sodium_init() < 0) {
        error = "The random number source for the sealing key cannot be used.";
        return false;
    }

    // Written whole under a name of its own, then put in place only if no other
    // instance got there first: the name never holds a part of a key.
    std::array<unsigned char, 8> tag{};
    randombytes_buf(tag.data(), tag.size());
    char hex[2 * sizeof tag + 1];
    sodium_bin2hex(hex, sizeof hex, tag.data(), tag.size());
    const auto temp = folder / (".sealing.key." + std::to_string(::getpid()) + "." + hex);
    std::array<unsigned char, kAccountKeyBytes> fresh{};
    randombytes_buf(fresh.data(), fresh.size());
    {
        Descriptor out{private_folder::CreateNew(temp)};
        if (out.fd < 0) {
            error = failed("create", temp, errno);
            sodium_memzero(fresh.data(), fresh.size());
            return false;
        }
        const bool written = writeAll(out.fd, fresh.data(), fresh.size());
        const int writeError = errno;
        if (!written || ::fsync(out.fd) != 0) {
            error = failed("write", temp, written ? errno : writeError);
            sodium_memzero(fresh.data(), fresh.size());
            ::unlink(temp.c_str());
            return false;
        }
    }
    const int placed = placeWithoutReplacing(temp, file);
    ::unlink(temp.c_str()); // gone already after a rename
    if (placed == 0) {
        std::memcpy(key.data(), fresh.data(), fresh.size());
        sodium_memzero(fresh.data(), fresh.size());
        Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (dir.fd >= 0)
            ::fsync(dir.fd);
        return true;
    }
    sodium_memzero(fresh.data(), fresh.size());
    if (placed != EEXIST) {
        error = failed("store", file, placed);
        return false;
    }
    // Another instance made the key meanwhile: that one is the key.
    return readKey(file, key, error) == Read::Ok;
}

} // namespace data_protection
