// The machine's id on Linux: the one systemd or D-Bus keeps for this installation.
// Where there is none (many containers), the account's own key in its data folder.
#include "platform/data_protection/data_protection.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sodium.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/private_folder.h"

namespace data_protection {

namespace {

// The account's own key, for a machine without an id: random bytes in a file
// that only this account may read.
constexpr std::size_t kAccountKeyBytes = 32;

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

// The file that holds the account's key; empty when there is no data folder
// (no home folder).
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

// Fills `key` from that file, first creating it when `create` and it is missing.
// Never uses a file that is incomplete, of another account or open to others.
// On failure: false, with `error` saying why.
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


namespace {

// Sealed bytes: magic and version, nonce, then the XChaCha20-Poly1305 cipher text
// with its tag. The magic says which key sealed: "QSL1" this machine's (the form
// stored before there was any other), "QSA1" the account's own. It is
// authenticated too, so a changed header fails, and a seal cannot be passed off
// as one of the other key.
using Magic = std::array<unsigned char, 4>;
constexpr Magic kMachineMagic = {'Q', 'S', 'L', '1'};
constexpr Magic kAccountMagic = {'Q', 'S', 'A', '1'};
constexpr std::size_t kMagic = 4;
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kKey = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
static_assert(kAccountKeyBytes == crypto_generichash_KEYBYTES);

// What binds the key to this application and this use, besides the machine.
constexpr std::string_view kContext = "Quintrel HKEY_LOCAL_MACHINE\\Software\\Quintrel coisinha";
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "QtrlSeal";
// The subkey of each kind of key, so that the two never coincide.
constexpr std::uint64_t kMachineSubkey = 1;
constexpr std::uint64_t kAccountSubkey = 2;

std::mutex hookMutex;
std::optional<std::string> testMachineId;

thread_local std::string keyError;

std::optional<std::string> currentMachineId()
{
    {
        std::lock_guard lock(hookMutex);
        if (testMachineId) {
            if (testMachineId->empty())
                return std::nullopt;
            return testMachineId;
        }
    }
    return machineId();
}

template <std::size_t N>
struct Secret
{
    std::array<unsigned char, N> bytes{};
    Secret() = default;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { sodium_memzero(bytes.data(), bytes.size()); }
};
using Key = Secret<kKey>;

// A secret of fixed size (the hash of the machine id, or the account's random
// key) keys a hash of the application's context, from which the subkey is derived.
bool deriveKey(Key &key, const unsigned char *secret, std::uint64_t subkey)
{
    Secret<crypto_kdf_KEYBYTES> master;
    crypto_generichash(master.bytes.data(), master.bytes.size(),
                       reinterpret_cast<const unsigned char *>(kContext.data()), kContext.size(), secret,
                       crypto_generichash_KEYBYTES);
    return crypto_kdf_derive_from_key(key.bytes.data(), key.bytes.size(), subkey, kKdfContext,
                                      master.bytes.data()) == 0;
}

// The machine id only ever goes through hashes.
bool machineKey(Key &key, const std::string &id)
{
    Secret<crypto_generichash_KEYBYTES> idHash;
    crypto_generichash(idHash.bytes.data(), idHash.bytes.size(), reinterpret_cast<const unsigned char *>(id.data()),
                       id.size(), nullptr, 0);
    return deriveKey(key, idHash.bytes.data(), kMachineSubkey);
}

bool accountKeyFor(Key &key, bool create)
{
    Secret<kAccountKeyBytes> own;
    std::string error;
    if (!accountKey(std::as_writable_bytes(std::span(own.bytes)), create, error)) {
        keyError = error.empty() ? std::string("This account's sealing key cannot be used.") : error;
        return false;
    }
    return deriveKey(key, own.bytes.data(), kAccountSubkey);
}

const unsigned char *u8(const std::byte *p) { return reinterpret_cast<const unsigned char *>(p); }
unsigned char *u8(std::byte *p) { return reinterpret_cast<unsigned char *>(p); }

} // namespace

std::optional<std::vector<std::byte>> seal(std::span<const std::byte> plain)
{
    keyError.clear();
    if (sodium_init() < 0)
        return std::nullopt;
    Key key;
    const auto id = currentMachineId();
    const Magic &magic = id ? kMachineMagic : kAccountMagic;
    if (!(id ? machineKey(key, *id) : accountKeyFor(key, true)))
        return std::nullopt;
    std::vector<std::byte> out(kMagic + kNonce + plain.size() + kTag);
    std::memcpy(out.data(), magic.data(), kMagic);
    auto *nonce = u8(out.data() + kMagic);
    randombytes_buf(nonce, kNonce);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonce, &length, u8(plain.data()), plain.size(),
                                               u8(out.data()), kMagic, nullptr, nonce, key.bytes.data());
    out.resize(kMagic + kNonce + std::size_t(length));
    return out;
}

std::optional<std::vector<std::byte>> unseal(std::span<const std::byte> sealed)
{
    keyError.clear();
    if (sealed.size() < kMagic + kNonce + kTag)
        return std::nullopt;
    const bool byMachine = std::memcmp(sealed.data(), kMachineMagic.data(), kMagic) == 0;
    if (!byMachine && std::memcmp(sealed.data(), kAccountMagic.data(), kMagic) != 0)
        return std::nullopt;
    if (sodium_init() < 0)
        return std::nullopt;
    Key key;
    if (byMachine) {
        const auto id = currentMachineId();
        if (!id || !machineKey(key, *id))
            return std::nullopt;
    } else if (!accountKeyFor(key, false)) {
        // Without the key file nothing it sealed can be opened; none is made here.
        return std::nullopt;
    }
    const auto *nonce = u8(sealed.data() + kMagic);
    const auto cipherLength = sealed.size() - kMagic - kNonce;
    std::vector<std::byte> out(cipherLength - kTag);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(u8(out.data()), &length, nullptr, nonce + kNonce, cipherLength,
                                                   u8(sealed.data()), kMagic, nonce, key.bytes.data()) != 0)
        return std::nullopt;
    out.resize(std::size_t(length));
    return out;
}

std::string lastKeyError() { return keyError; }

void setMachineIdForTesting(std::optional<std::string> id)
{
    std::lock_guard lock(hookMutex);
    testMachineId = std::move(id);
}

} // namespace data_protection
