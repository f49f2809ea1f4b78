// Sealing on Windows: the data-protection API in machine scope, so that every
// account of this machine that may read the settings key can unseal the password,
// and a blob that an earlier program of this kind stored there unseals here.
#include "platform/data_protection.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <mutex>

namespace data_protection {

namespace {

std::mutex hookMutex;
std::optional<std::string> testMachineId;

// The test hook's stand-in for another machine: its id as the optional entropy,
// without which nothing sealed under it unseals. With no hook set there is no
// entropy, as the blobs of earlier programs have none.
struct Entropy
{
    bool canSeal = true;
    std::string bytes;
    DATA_BLOB blob{};
    DATA_BLOB *get()
    {
        if (bytes.empty())
            return nullptr;
        blob.cbData = DWORD(bytes.size());
        blob.pbData = reinterpret_cast<BYTE *>(bytes.data());
        return &blob;
    }
};

Entropy entropy()
{
    std::lock_guard lock(hookMutex);
    Entropy e;
    if (testMachineId) {
        e.canSeal = !testMachineId->empty();
        e.bytes = *testMachineId;
    }
    return e;
}

DATA_BLOB input(std::span<const std::byte> bytes)
{
    // An empty secret still needs a pointer: the API refuses a null one.
    static BYTE none = 0;
    DATA_BLOB in;
    in.cbData = DWORD(bytes.size());
    // The API takes a non-const pointer but does not write through it.
    in.pbData = bytes.empty() ? &none : reinterpret_cast<BYTE *>(const_cast<std::byte *>(bytes.data()));
    return in;
}

// Copies the API's output and frees it; plain text is wiped first.
std::vector<std::byte> take(DATA_BLOB &out, bool wipe)
{
    std::vector<std::byte> bytes(out.cbData);
    if (out.cbData)
        std::memcpy(bytes.data(), out.pbData, out.cbData);
    if (wipe && out.pbData)
        ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return bytes;
}

} // namespace

std::optional<std::vector<std::byte>> seal(std::span<const std::byte> plain)
{
    Entropy e = entropy();
    if (!e.canSeal || plain.size() > MAXDWORD)
        return std::nullopt;
    DATA_BLOB in = input(plain);
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, e.get(), nullptr, nullptr,
                            CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return take(out, false);
}

std::optional<std::vector<std::byte>> unseal(std::span<const std::byte> sealed)
{
    Entropy e = entropy();
    if (!e.canSeal || sealed.empty() || sealed.size() > MAXDWORD)
        return std::nullopt;
    DATA_BLOB in = input(sealed);
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, e.get(), nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return take(out, true);
}

void setMachineIdForTesting(std::optional<std::string> id)
{
    std::lock_guard lock(hookMutex);
    testMachineId = std::move(id);
}

// The id Windows keeps for this installation; the data-protection API binds
// the machine-scope key to the installation itself, so sealing does not use it.
std::optional<std::string> machineId()
{
    wchar_t guid[64] = {};
    DWORD size = sizeof guid - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                       RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::string id;
    for (const wchar_t *c = guid; *c; ++c)
        id.push_back(*c < 0x80 ? char(*c) : '?');
    if (id.empty())
        return std::nullopt;
    return id;
}

} // namespace data_protection
