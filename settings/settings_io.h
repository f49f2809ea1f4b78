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
// cannot be read (busy, damaged, not to be trusted) raises an Exception and
// changes no field. A stored password that is a seal this machine cannot open
// is no plain text: its field is emptied, and an Exception says so once the
// other fields are set. A field whose stored value the load did not show counts
// as not showing the store, until a load shows it or a save writes it.
void load(const Fields &fields);

// Writes the fields to the store; a value that cannot be written ends the save
// there (an Exception), the values before it written and the others as they were.
// A field that does not show the store and that the operator has not edited
// since (typed into, or picked: its modified flag) is left out, its stored value
// kept as it is. When the store holds a value left out so and no field shows
// the store or was edited, nothing is written and an Exception says why.
void save(const Fields &fields);

// The stored form of the password: Base64 of its sealed bytes; nullopt when it
// cannot be sealed on this machine.
std::optional<QString> sealPassword(const QString &password);

// The password from its stored form; a text that is not Base64 of a seal is a
// password kept in plain text, and is the password itself. nullopt for a seal
// that does not open here (another machine's, or of a key that is not here).
std::optional<QString> unsealPassword(const QString &stored);

} // namespace settings_io
