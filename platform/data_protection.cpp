#include "platform/data_protection.h"

#include <array>
#include <cstring>
#include <mutex>
#include <sodium.h>
#include <string_view>

namespace data_protection {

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
