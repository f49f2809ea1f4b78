// Sealing on Linux, with libsodium: XChaCha20-Poly1305 under a key derived from
// the machine's id (the one systemd or D-Bus keeps for this installation) or,
// where there is none (many containers), from the account's own random key, kept
// in a file of its data folder that only the account may read.
#include "platform/data_protection/data_protection.h"

#include <QLoggingCategory>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sodium.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/private_folder.h"
#include "platform/system/unique_fd.h"

namespace data_protection {

namespace {

// Why a seal was not made or not opened, where the caller learns no more than
// nullopt. Warnings and above only: the diagnostics are info and debug messages.
Q_LOGGING_CATEGORY(lcSealing, "quintrel.sealing", QtWarningMsg)

// A secret of a fixed size, wiped when it goes.
template <std::size_t N>
struct Secret
{
    std::array<unsigned char, N> bytes{};
    Secret() = default;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { sodium_memzero(bytes.data(), bytes.size()); }
};

// ---------------------------------------------------------------------------
// The account's own key, for a machine without an id: random bytes in a file
// that only this account may read.

constexpr std::size_t kAccountKeyBytes = 32;

std::string quoted(const std::filesystem::path &p) { return "'" + p.string() + "'"; }

std::string failed(const char *what, const std::filesystem::path &p, int error)
{
    return std::string("Não é possível ") + what + " a chave de selagem " + quoted(p) + ": " + std::strerror(error) +
           ".";
}

// The file that holds the account's key; empty when there is no data folder
// (no home folder).
std::filesystem::path accountKeyFile()
{
    std::filesystem::path data;
    if (const char *x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/')
        data = x;
    else if (const auto home = private_folder::homeDirectory(); !home.empty())
        data = home / ".local" / "share";
    else
        return {};
    return data / "Quintrel" / "sealing.key";
}

// Reads until `buffer` is full or the file ends: the count read, or -1 with errno set.
ssize_t readUpTo(int fd, std::span<unsigned char> buffer)
{
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return ssize_t(got);
}

enum class Read { Ok, Missing, Failed };

// A key file of ours that group or others may read or change is not used:
// whoever could read it could unseal what it sealed. Looked at before
// checkFile, which would take the read rights away in silence, and left as it
// is. Anything else wrong (a link, another account's file) is checkFile's to say.
bool openToOthers(const std::filesystem::path &file, std::string &error)
{
    struct stat st = {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !(st.st_mode & 077))
        return false;
    char rights[8];
    std::snprintf(rights, sizeof rights, "%04o", unsigned(st.st_mode & 07777));
    error = "A chave de selagem " + quoted(file) + " pode ser lida ou alterada por outras contas (direitos " + rights +
            "); ela não é usada, pois quem a lesse poderia abrir as senhas que ela selou. Tire-a do lugar e salve "
            "a senha de novo.";
    return true;
}

// Reads the key from `file`: a private regular file of this account holding
// exactly the key's bytes. Anything else is refused, never repaired: it may be
// what sealed a stored password, or another account's doing.
Read readKey(const std::filesystem::path &file, std::span<std::byte, kAccountKeyBytes> key, std::string &error)
{
    if (openToOthers(file, error))
        return Read::Failed;
    if (const auto r = private_folder::checkFile(file); !r.ok) {
        error = r.error;
        return Read::Failed;
    }
    const UniqueFd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) {
        if (errno == ENOENT)
            return Read::Missing;
        error = failed("abrir", file, errno);
        return Read::Failed;
    }
    // What checkFile saw may have been swapped since: look at what is open.
    struct stat st = {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077)) {
        error = "A chave de selagem " + quoted(file) + " não é um arquivo privado desta conta; ela não é usada.";
        return Read::Failed;
    }
    // One byte more than a key, to tell a longer file.
    Secret<kAccountKeyBytes + 1> buffer;
    const ssize_t got = readUpTo(in.get(), buffer.bytes);
    if (got < 0) {
        error = failed("ler", file, errno);
        return Read::Failed;
    }
    if (std::size_t(got) != kAccountKeyBytes) {
        error = "A chave de selagem " + quoted(file) + " está danificada (" + std::to_string(got) +
                (std::size_t(got) > kAccountKeyBytes ? " ou mais" : "") + " bytes em vez de " +
                std::to_string(kAccountKeyBytes) +
                "); ela não é usada. As senhas seladas com ela se perderam: remova-a e salve a senha de novo.";
        return Read::Failed;
    }
    std::memcpy(key.data(), buffer.bytes.data(), kAccountKeyBytes);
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

// A name of its own beside the key file, for a key being written.
std::filesystem::path temporaryName(const std::filesystem::path &folder)
{
    std::array<unsigned char, 8> tag{};
    randombytes_buf(tag.data(), tag.size());
    char hex[2 * sizeof tag + 1];
    sodium_bin2hex(hex, sizeof hex, tag.data(), tag.size());
    return folder / (".sealing.key." + std::to_string(::getpid()) + "." + hex);
}

// Writes `key` whole into the new file `temp`, through to the disk; a file
// that could not be written whole is removed.
bool writeKeyFile(const std::filesystem::path &temp, std::span<const unsigned char> key, std::string &error)
{
    const UniqueFd out(private_folder::createNew(temp));
    if (!out.valid()) {
        error = failed("criar", temp, errno);
        return false;
    }
    const bool written = writeAll(out.get(), key.data(), key.size());
    const int writeError = errno;
    if (!written || ::fsync(out.get()) != 0) {
        error = failed("gravar", temp, written ? errno : writeError);
        ::unlink(temp.c_str());
        return false;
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

// Makes the key file with a fresh key and fills `key` with it. Written whole
// under a name of its own, then put in place only if no other instance got
// there first: the name never holds a part of a key.
bool makeAccountKey(const std::filesystem::path &file, std::span<std::byte, kAccountKeyBytes> key, std::string &error)
{
    if (sodium_init() < 0) {
        error = "A fonte de números aleatórios da chave de selagem não pode ser usada.";
        return false;
    }
    const auto folder = file.parent_path();
    const auto temp = temporaryName(folder);
    Secret<kAccountKeyBytes> fresh;
    randombytes_buf(fresh.bytes.data(), fresh.bytes.size());
    if (!writeKeyFile(temp, fresh.bytes, error))
        return false;
    const int placed = placeWithoutReplacing(temp, file);
    ::unlink(temp.c_str()); // gone already after a rename
    if (placed == 0) {
        std::memcpy(key.data(), fresh.bytes.data(), fresh.bytes.size());
        if (const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid())
            ::fsync(dir.get());
        return true;
    }
    if (placed != EEXIST) {
        error = failed("guardar", file, placed);
        return false;
    }
    // Another instance made the key meanwhile: that one is the key.
    return readKey(file, key, error) == Read::Ok;
}

// Fills `key` from the key file, first creating it when `create` and it is
// missing. Never uses a file that is incomplete, of another account or open to
// others. On failure: false, with `error` saying why.
bool accountKey(std::span<std::byte, kAccountKeyBytes> key, bool create, std::string &error)
{
    const auto file = accountKeyFile();
    if (file.empty()) {
        error = "Não há pasta para a chave de selagem desta conta (sem pasta pessoal).";
        return false;
    }
    if (create) {
        if (const auto r = private_folder::ensureFolder(file.parent_path()); !r.ok) {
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
        error = "Não há chave de selagem " + quoted(file) + ".";
        return false;
    }
    return makeAccountKey(file, key, error);
}

// ---------------------------------------------------------------------------
// The keys that seal: this machine's, or this account's.

constexpr std::size_t kKey = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
static_assert(kAccountKeyBytes == crypto_generichash_KEYBYTES);
using Key = Secret<kKey>;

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

// A secret of fixed size (the hash of the machine id, or the account's random
// key) keys a hash of the application's context, from which the subkey is derived.
bool deriveKey(Key &key, const unsigned char *secret, std::uint64_t subkey)
{
    Secret<crypto_kdf_KEYBYTES> master;
    crypto_generichash(master.bytes.data(), master.bytes.size(),
                       reinterpret_cast<const unsigned char *>(kContext.data()), kContext.size(), secret,
                       crypto_generichash_KEYBYTES);
    if (crypto_kdf_derive_from_key(key.bytes.data(), key.bytes.size(), subkey, kKdfContext, master.bytes.data()) == 0)
        return true;
    qCInfo(lcSealing, "The sealing key cannot be derived");
    return false;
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
        keyError = error.empty() ? std::string("A chave de selagem desta conta não pode ser usada.") : error;
        return false;
    }
    return deriveKey(key, own.bytes.data(), kAccountSubkey);
}

bool sodiumReady()
{
    if (sodium_init() >= 0)
        return true;
    qCInfo(lcSealing, "libsodium cannot be initialised");
    return false;
}

// ---------------------------------------------------------------------------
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

const unsigned char *u8(const std::byte *p) { return reinterpret_cast<const unsigned char *>(p); }
unsigned char *u8(std::byte *p) { return reinterpret_cast<unsigned char *>(p); }

enum class Sealer { Machine, Account, None };

// Which key the magic of `sealed` names; None for bytes that are no seal.
Sealer magicOf(std::span<const std::byte> sealed)
{
    if (sealed.size() >= kMagic + kNonce + kTag) {
        if (std::memcmp(sealed.data(), kMachineMagic.data(), kMagic) == 0)
            return Sealer::Machine;
        if (std::memcmp(sealed.data(), kAccountMagic.data(), kMagic) == 0)
            return Sealer::Account;
    }
    return Sealer::None;
}

Sealer sealerOf(std::span<const std::byte> sealed)
{
    const Sealer sealer = magicOf(sealed);
    if (sealer == Sealer::None)
        qCDebug(lcSealing, "Not a seal: %zu bytes without the form of one", sealed.size());
    return sealer;
}

// The key that opens a seal of `sealer`.
bool unsealingKey(Key &key, Sealer sealer)
{
    if (sealer == Sealer::Account) {
        // Without the key file nothing it sealed can be opened; none is made here.
        return accountKeyFor(key, false);
    }
    const auto id = currentMachineId();
    if (!id) {
        qCInfo(lcSealing, "A seal of this machine's key, and the machine has no id");
        return false;
    }
    return machineKey(key, *id);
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

std::optional<std::vector<std::byte>> seal(std::span<const std::byte> plain)
{
    keyError.clear();
    if (!sodiumReady())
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
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonce, &length, u8(plain.data()), plain.size(), u8(out.data()),
                                               kMagic, nullptr, nonce, key.bytes.data());
    out.resize(kMagic + kNonce + std::size_t(length));
    return out;
}

std::optional<std::vector<std::byte>> unseal(std::span<const std::byte> sealed)
{
    keyError.clear();
    const Sealer sealer = sealerOf(sealed);
    if (sealer == Sealer::None || !sodiumReady())
        return std::nullopt;
    Key key;
    if (!unsealingKey(key, sealer))
        return std::nullopt;
    const auto *nonce = u8(sealed.data() + kMagic);
    const auto cipherLength = sealed.size() - kMagic - kNonce;
    std::vector<std::byte> out(cipherLength - kTag);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(u8(out.data()), &length, nullptr, nonce + kNonce, cipherLength,
                                                   u8(sealed.data()), kMagic, nonce, key.bytes.data()) != 0) {
        qCInfo(lcSealing, "The seal does not open: made with another key, or altered");
        return std::nullopt;
    }
    out.resize(std::size_t(length));
    return out;
}

bool looksSealed(std::span<const std::byte> bytes) { return magicOf(bytes) != Sealer::None; }

std::string lastKeyError() { return keyError; }

void setMachineIdForTesting(std::optional<std::string> id)
{
    std::lock_guard lock(hookMutex);
    testMachineId = std::move(id);
}

} // namespace data_protection
