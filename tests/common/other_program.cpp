/*
 * Reads, writes and deletes registry data under HKEY_LOCAL_MACHINE, through the ANSI or the wide
 * API for values, and converts text and secrets to raw bytes. Apart from keyExists, which is told
 * its view, the registry functions use the 32-bit view, so query and removeKey see what set
 * stored. Key handles are opened and closed within one call.
 */
#include "tests/common/other_program.h"

#include <windows.h>
#include <wincrypt.h>

namespace other_program {

namespace {

std::wstring w(const QString &s) { return s.toStdWString(); }

// Asks for full access, so nullptr can mean a refused open as well as a missing key; the caller
// closes the handle.
HKEY open(const QString &path, REGSAM view)
{
    HKEY k = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(path).c_str(), 0, KEY_ALL_ACCESS | view, &k) != ERROR_SUCCESS)
        return nullptr;
    return k;
}

} // namespace

bool keyExists(const QString &path, View view)
{
    HKEY k = open(path, view == View::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
    if (k)
        ::RegCloseKey(k);
    return k != nullptr;
}

Value query(const QString &path, const QString &name, bool ansi)
{
    Value v;
    HKEY k = open(path, KEY_WOW64_32KEY);
    if (!k)
        return v;
    DWORD type = 0;
    DWORD size = 0;
    const QByteArray a = name.toLatin1();
    const std::wstring n = w(name);
    // Called first with nullptr to get the size, then with a buffer of that size; size comes back
    // as the byte count, to which the data is cut.
    auto q = [&](BYTE *data) {
        return ansi ? ::RegQueryValueExA(k, a.constData(), nullptr, &type, data, &size)
                    : ::RegQueryValueExW(k, n.c_str(), nullptr, &type, data, &size);
    };
    v.status = q(nullptr);
    if (v.status == ERROR_SUCCESS) {
        v.data.resize(size);
        v.status = q(reinterpret_cast<BYTE *>(v.data.data()));
        v.data.resize(size);
    }
    v.type = type;
    ::RegCloseKey(k);
    return v;
}

long set(const QString &path, const QString &name, unsigned type, const QByteArray &data, bool ansi)
{
    HKEY k = nullptr;
    LSTATUS rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, w(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                                   nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    const auto *bytes = reinterpret_cast<const BYTE *>(data.constData());
    rc = ansi ? ::RegSetValueExA(k, name.toLatin1().constData(), 0, type, bytes, DWORD(data.size()))
              : ::RegSetValueExW(k, w(name).c_str(), 0, type, bytes, DWORD(data.size()));
    ::RegCloseKey(k);
    return rc;
}

long removeKey(const QString &path)
{
    HKEY k = open(path, KEY_WOW64_32KEY);
    if (!k)
        return ERROR_FILE_NOT_FOUND;
    ::RegDeleteTreeW(k, nullptr);
    ::RegCloseKey(k);
    // RegDeleteTreeW with a null subkey empties the key but leaves the key itself, which goes
    // here; only this step's result is returned.
    return ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, w(path).c_str(), KEY_WOW64_32KEY, 0);
}

QByteArray ansi(const QString &text)
{
    const std::wstring s = w(text);
    // Length -1 includes the terminator, so "ab" gives n = 3 and the result ends in a NUL byte.
    const int n = ::WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
    QByteArray out(n, '\0');
    ::WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

QByteArray utf16(const QString &text, int nul)
{
    // size() counts 16-bit units, so "ab" with nul = 1 gives 4 + 2 = 6 bytes.
    QByteArray out(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    out.append(QByteArray(2 * nul, '\0'));
    return out;
}

std::optional<QByteArray> protect(const QByteArray &plain)
{
    DATA_BLOB in{DWORD(plain.size()), reinterpret_cast<BYTE *>(const_cast<char *>(plain.constData()))};
    DATA_BLOB out{};
    // Machine scope lets other accounts on this computer unprotect the result; with UI forbidden
    // the call fails instead of prompting.
    if (!::CryptProtectData(&in, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return std::nullopt;
    QByteArray sealed(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
    ::LocalFree(out.pbData);
    return sealed;
}

std::optional<QByteArray> unprotect(const QByteArray &sealed)
{
    DATA_BLOB in{DWORD(sealed.size()), reinterpret_cast<BYTE *>(const_cast<char *>(sealed.constData()))};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    QByteArray plain(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
    ::LocalFree(out.pbData);
    return plain;
}

} // namespace other_program
