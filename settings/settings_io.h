// Loading and saving the seven settings under the settings key, in table order.
#pragma once

#include <QString>
#include <array>
#include <optional>

class QLineEdit;

namespace settings_io {

// The settings key under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kKeyPath[] = u"Software\\Quintrel";

// The value names in the order they are read and written; the fields go with them.
inline constexpr std::array<const char16_t *, 7> kValueNames = {u"administrador", u"z2.py",  u"python.exe", u"HTTP",
                                                                u"FTP",           u"WebDAV", u"coisinha"};
inline constexpr std::size_t kPasswordIndex = 6;

// Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7: one field per value, in table order.
using Fields = std::array<QLineEdit *, 7>;

// Fills the fields from the store. A key that cannot be opened changes nothing;
// a value that cannot be read ends the load there (an Exception), the fields
// before it set and those after it as they were. A store that is there but
// cannot be read (busy, damaged, not to be trusted), or a load ended before
// its last value, raises an Exception and leaves the fields marked as not
// showing the stored settings.
void load(const Fields &fields);

// Writes the fields to the store; a value that cannot be written ends the save
// there (an Exception), the values before it written and the others as they were.
// While the fields are marked as not showing the stored settings and the store
// holds any of them, nothing is written and an Exception says why.
void save(const Fields &fields);

// Whether the last load could not read a store that was there, or stopped
// before its last value, so that the fields do not show what is stored (until
// a load or save succeeds).
bool storedUnseen(const Fields &fields);

// The stored form of the password: Base64 of its sealed bytes; nullopt when it
// cannot be sealed on this machine.
std::optional<QString> sealPassword(const QString &password);

// The password from its stored form; a text that is not Base64 or does not
// unseal is a password kept in plain text, and is the password itself.
QString unsealPassword(const QString &stored);

} // namespace settings_io
