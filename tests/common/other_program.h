// The system calls another program makes on this machine, for the tests to play
// it: an older program of this kind (ANSI registry functions, the 32-bit view of
// HKEY_LOCAL_MACHINE\Software, data protection in machine scope) or any other.
// Kept apart from the program's headers, which windows.h would clash with.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace other_program {

inline constexpr long kOk = 0;       // ERROR_SUCCESS
inline constexpr long kNotFound = 2; // ERROR_FILE_NOT_FOUND

enum class View { Bits32, Bits64 };

struct Value
{
    long status = kNotFound;
    unsigned type = 0;
    QByteArray data;
};

// Under HKEY_LOCAL_MACHINE.
bool keyExists(const QString &path, View view = View::Bits32);
// With `ansi`, through RegQueryValueExA / RegSetValueExA, as an older program.
Value query(const QString &path, const QString &name, bool ansi);
long set(const QString &path, const QString &name, unsigned type, const QByteArray &data, bool ansi);
// The key, its values and everything under it.
long removeKey(const QString &path);

// The text in the ANSI code page, with its NUL, as RegQueryValueExA gives it.
QByteArray ansi(const QString &text);
// The text in UTF-16, with `nul` NUL units after it.
QByteArray utf16(const QString &text, int nul = 1);

// CryptProtectData in machine scope, without entropy / CryptUnprotectData.
std::optional<QByteArray> protect(const QByteArray &plain);
std::optional<QByteArray> unprotect(const QByteArray &sealed);

} // namespace other_program
