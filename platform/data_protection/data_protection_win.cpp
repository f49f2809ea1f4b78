// Sealing on Windows: the data-protection API in machine scope, so that every
// account of this machine that may read the settings key can unseal the password,
// and a blob that an earlier program of this kind stored there unseals here.
//
// The secret is text, UTF-8 here; earlier programs sealed it in the ANSI code
// page. So a text that the code page holds exactly is sealed in it, and
// unsealed bytes that are no UTF-8 are read in it: a password with accents goes
// both ways between them. Anything else is sealed and unsealed byte for byte.
#include "platform/data_protection/data_protection.h"

#include <windows.h>
#include <wincrypt.h>

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/system/windows_text.h"

namespace data_protection {

namespace {

// Why a seal was not made or not opened, where the caller learns no more than
// nullopt. Warnings and above only: the diagnostics are info messages.
Q_LOGGING_CATEGORY(lcSealing, "quintrel.sealing", QtWarningMsg)

// The API's failure, in the system's words.
void logFailure(const char *what)
{
    const DWORD error = ::GetLastError();
    qCInfo(lcSealing, "%s failed: %s", what, qUtf8Printable(QString::fromStdWString(windows_text::errorText(error))));
}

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

bool isUtf8(std::span<const std::byte> b)
{
    return b.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char *>(b.data()),
                                              int(b.size()), nullptr, 0) > 0;
}

bool isAscii(std::span<const std::byte> b)
{
    return std::all_of(b.begin(), b.end(), [](std::byte c) { return std::to_integer<unsigned>(c) < 0x80; });
}

// Converts between code pages through UTF-16; nullopt when a character has no
// exact place in the target, or the source is not valid in its own.
std::optional<std::string> convert(std::span<const std::byte> in, UINT from, UINT to)
{
    const auto *text = reinterpret_cast<const char *>(in.data());
    const int units = ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, int(in.size()), nullptr, 0);
    if (units <= 0)
        return std::nullopt;
    std::wstring wide(std::size_t(units), L'\0');
    ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, int(in.size()), wide.data(), units);
    BOOL lossy = FALSE;
    const bool strict = to != CP_UTF8;
    const int n = ::WideCharToMultiByte(to, strict ? WC_NO_BEST_FIT_CHARS : 0, wide.data(), units, nullptr, 0, nullptr,
                                        strict ? &lossy : nullptr);
    if (n <= 0 || lossy)
        return std::nullopt;
    std::string out(std::size_t(n), '\0');
    ::WideCharToMultiByte(to, strict ? WC_NO_BEST_FIT_CHARS : 0, wide.data(), units, out.data(), n, nullptr,
                          strict ? &lossy : nullptr);
    SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
    return out;
}

// The bytes to seal: the text in the ANSI code page when that holds it exactly
// and reads back as the same text (its bytes must not pass for other UTF-8).
std::optional<std::string> sealedForm(std::span<const std::byte> plain)
{
    if (isAscii(plain) || !isUtf8(plain))
        return std::nullopt;
    auto ansi = convert(plain, CP_UTF8, CP_ACP);
    if (ansi && isUtf8({reinterpret_cast<const std::byte *>(ansi->data()), ansi->size()})) {
        SecureZeroMemory(ansi->data(), ansi->size());
        return std::nullopt;
    }
    return ansi;
}

// Every blob the API makes begins with its version (1) and its provider's id:
// Windows' GUID {df9d8cd0-1501-11d1-8c7a-00c04fc297eb}, or, from Wine's
// crypt32, a text of its own in that place.
constexpr std::size_t kBlobHead = 20;
constexpr unsigned char kWindowsHead[kBlobHead] = {0x01, 0x00, 0x00, 0x00, 0xd0, 0x8c, 0x9d, 0xdf, 0x01, 0x15,
                                                   0xd1, 0x11, 0x8c, 0x7a, 0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb};
constexpr char kWineHead[kBlobHead + 1] = "\x01\x00\x00\x00Wine Crypt32 ok";

} // namespace

std::optional<std::vector<std::byte>> seal(std::span<const std::byte> plain)
{
    Entropy e = entropy();
    if (!e.canSeal || plain.size() > MAXDWORD)
        return std::nullopt;
    std::optional<std::string> ansi = sealedForm(plain);
    DATA_BLOB in = ansi ? input({reinterpret_cast<const std::byte *>(ansi->data()), ansi->size()}) : input(plain);
    DATA_BLOB out{};
    const bool ok = ::CryptProtectData(&in, nullptr, e.get(), nullptr, nullptr,
                                       CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok)
        logFailure("CryptProtectData");
    if (ansi)
        SecureZeroMemory(ansi->data(), ansi->size());
    if (!ok)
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
    if (!::CryptUnprotectData(&in, nullptr, e.get(), nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        logFailure("CryptUnprotectData");
        return std::nullopt;
    }
    std::vector<std::byte> plain = take(out, true);
    if (isUtf8(plain))
        return plain;
    // Sealed in the ANSI code page, by an earlier program or by seal() above.
    std::optional<std::string> text = convert(plain, CP_ACP, CP_UTF8);
    if (!text)
        return plain; // not text in that code page either: the bytes as they are
    SecureZeroMemory(plain.data(), plain.size());
    const auto *b = reinterpret_cast<const std::byte *>(text->data());
    std::vector<std::byte> utf8(b, b + text->size());
    SecureZeroMemory(text->data(), text->size());
    return utf8;
}

bool looksSealed(std::span<const std::byte> bytes)
{
    // A blob holds more than its head: the key's id, the algorithms, the data.
    if (bytes.size() <= kBlobHead)
        return false;
    return std::memcmp(bytes.data(), kWindowsHead, kBlobHead) == 0 ||
           std::memcmp(bytes.data(), kWineHead, kBlobHead) == 0;
}

// Machine scope: the system keeps the key, so there is never one of ours that
// could not be made or read.
std::string lastKeyError() { return {}; }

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
