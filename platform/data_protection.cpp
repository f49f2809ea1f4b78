#include "platform/data_protection.h"

#include <array>
#include <cstring>
#include <mutex>
#include <sodium.h>
#include <string_view>

namespace data_protection {

namespace {

// Sealed bytes: magic and version, nonce, then the XChaCha20-Poly1305 cipher text
// with its tag. The magic is authenticated too, so a changed header fails.
constexpr std::array<unsigned char, 4> kMagic = {'Q', 'S', 'L', '1'};
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kKey = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

// What binds the key to this application and this use, besides the machine.
constexpr std::string_view kContext = "Quintrel HKEY_LOCAL_MACHINE\\Software\\Quintrel coisinha";
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "QtrlSeal";

std::mutex hookMutex;
std::optional<std::string> testMachineId;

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

struct Key
{
    std::array<unsigned char, kKey> bytes{};
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// The machine id only ever goes through hashes: first to a fixed-size secret,
// that keys a hash of the application's context, from which the subkey is derived.
bool deriveKey(Key &key)
{
    if (sodium_init() < 0)
        return false;
    const auto id = currentMachineId();
    if (!id)
        return false;
    std::array<unsigned char, crypto_generichash_KEYBYTES> idHash{};
    std::array<unsigned char, crypto_kdf_KEYBYTES> master{};
    crypto_generichash(idHash.data(), idHash.size(), reinterpret_cast<const unsigned char *>(id->data()),
                       id->size(), nullptr, 0);
    crypto_generichash(master.data(), master.size(), reinterpret_cast<const unsigned char *>(kContext.data()),
                       kContext.size(), idHash.data(), idHash.size());
    const int rc = crypto_kdf_derive_from_key(key.bytes.data(), key.bytes.size(), 1, kKdfContext, master.data());
    sodium_memzero(idHash.data(), idHash.size());
    sodium_memzero(master.data(), master.size());
    return rc == 0;
}

const unsigned char *u8(const std::byte *p) { return reinterpret_cast<const unsigned char *>(p); }
unsigned char *u8(std::byte *p) { return reinterpret_cast<unsigned char *>(p); }

} // namespace

std::optional<std::vector<std::byte>> seal(std::span<const std::byte> plain)
{
    Key key;
    if (!deriveKey(key))
        return std::nullopt;
    std::vector<std::byte> out(kMagic.size() + kNonce + plain.size() + kTag);
    std::memcpy(out.data(), kMagic.data(), kMagic.size());
    auto *nonce = u8(out.data() + kMagic.size());
    randombytes_buf(nonce, kNonce);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonce, &length, u8(plain.data()), plain.size(),
                                               u8(out.data()), kMagic.size(), nullptr, nonce,
                                               key.bytes.data());
    out.resize(kMagic.size() + kNonce + std::size_t(length));
    return out;
}

std::optional<std::vector<std::byte>> unseal(std::span<const std::byte> sealed)
{
    if (sealed.size() < kMagic.size() + kNonce + kTag ||
        std::memcmp(sealed.data(), kMagic.data(), kMagic.size()) != 0)
        return std::nullopt;
    Key key;
    if (!deriveKey(key))
        return std::nullopt;
    const auto *nonce = u8(sealed.data() + kMagic.size());
    const auto cipherLength = sealed.size() - kMagic.size() - kNonce;
    std::vector<std::byte> out(cipherLength - kTag);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(u8(out.data()), &length, nullptr, nonce + kNonce,
                                                   cipherLength, u8(sealed.data()), kMagic.size(), nonce,
                                                   key.bytes.data()) != 0)
        return std::nullopt;
    out.resize(std::size_t(length));
    return out;
}

void setMachineIdForTesting(std::optional<std::string> id)
{
    std::lock_guard lock(hookMutex);
    testMachineId = std::move(id);
}

} // namespace data_protection
