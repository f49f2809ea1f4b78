// The registry store: keys with typed values, kept as one text file per root key.
// On Windows the registry API takes this place.
//
// File format (UTF-8 text, the Windows registry export format of regedit 5.00):
//
//   Windows Registry Editor Version 5.00
//   ; comment lines start with ";"
//
//   [HKEY_LOCAL_MACHINE\Software\Quintrel]
//   "administrador"="zope"               string (REG_SZ), \\ and \" escaped
//   "HTTP"=dword:0000001f                double word (REG_DWORD), 8 hex digits
//   "path"=hex(2):25,00                  expandable string (REG_EXPAND_SZ)
//   "blob"=hex:de,ad,be,ef               binary (REG_BINARY)
//   "other"=hex(7):...                   any other type, by its number
//   @="..."                              the key's default (unnamed) value
//
// - The first line is the header above, exactly (a UTF-8 byte order mark before it
//   is allowed); a file without it is foreign and is refused.
// - Every section names a key with its root, and all keys of a file share one root:
//   the file HKEY_LOCAL_MACHINE.reg holds only [HKEY_LOCAL_MACHINE\...] sections.
//   Key and value names compare without regard to ASCII case, as in the registry.
// - The data of every type are the bytes the registry would hold. Texts are the UTF-8
//   bytes of the text and a terminating NUL (this system's 8-bit code page is UTF-8),
//   so hex(2) and hex(1) data are UTF-8 with a trailing 00, not UTF-16 as on Windows.
//   A string written as "..." has exactly that data; a string that cannot be written
//   so (a NUL, CR or LF inside, no terminating NUL, not UTF-8) is written as hex(1).
// - Long hex data go on over several lines: a line ending in "," and "\" is continued
//   by the next, after its leading spaces.
// - Keys as the registry allows them: at most kMaxKeyDepth levels below the root,
//   each part of the path at most kMaxKeyPartChars characters. A key's parents need
//   no section of their own: they exist as soon as a key below them does.
// - Limits, so that a damaged or hostile file cannot make the program eat memory:
//   the file at most kMaxFileBytes, one value's data at most kMaxValueBytes, a name
//   at most kMaxNameBytes, and the key limits above. The file is read in time and
//   memory linear in its size. Anything else (no header, a line that is not a section,
//   value, comment or blank, an unterminated string, a bad escape, bad hex, a value
//   before the first section, a value or key twice) makes the whole file damaged;
//   it is then read as nothing and never written over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registry_store {

// Value types, numbered as the registry numbers them.
enum ValueType : std::uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

inline constexpr std::size_t kMaxFileBytes = 16u << 20;
inline constexpr std::size_t kMaxValueBytes = 1u << 20;
inline constexpr std::size_t kMaxNameBytes = 16383;
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr std::size_t kMaxKeyPartChars = 255;

inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

struct Value
{
    std::string name; // "" is the default value
    std::uint32_t type = REG_NONE;
    std::vector<std::byte> data;
    friend bool operator==(const Value &, const Value &) = default;
};

struct Key
{
    std::string path; // relative to the root, "Software\Quintrel"
    std::vector<Value> values;
    friend bool operator==(const Key &, const Key &) = default;

    const Value *find(std::string_view name) const;
    // Sets (adds or replaces) a value, keeping the order of the others.
    void set(Value value);
};

// The keys under one root key, in the order of the file. A key's parents may
// be missing from `keys`; they exist all the same (see exists).
struct Hive
{
    std::string root; // "HKEY_LOCAL_MACHINE"
    std::vector<Key> keys;
    friend bool operator==(const Hive &, const Hive &) = default;

    Key *find(std::string_view path);
    const Key *find(std::string_view path) const;
    // Whether the key exists: it is in `keys`, or a key below it is.
    bool exists(std::string_view path) const;
    // Finds the key, or adds it and each of its missing parents.
    Key &create(std::string_view path);
};

struct ParseResult
{
    std::optional<Hive> hive; // set when the text is a sound store
    std::string error;        // else what is wrong, in a few words
    std::size_t line = 0;     // and on which line (1-based; 0: the file as a whole)
};

// Reads a store file's text; `root` is the root key the file must belong to.
ParseResult parse(std::string_view text, std::string_view root);

// The text of a store file for the hive, starting with the header and `comment`
// (each of its lines written as a ";" comment line).
std::string write(const Hive &hive, std::string_view comment = {});

// Case-insensitive (ASCII) comparison of key and value names.
bool sameName(std::string_view a, std::string_view b);

// A key path as the store keeps it: no leading, trailing or doubled backslash.
// nullopt when nothing remains, a part is too long or not a valid name, or the
// path is deeper than kMaxKeyDepth.
std::optional<std::string> normalisePath(std::string_view path);

// What is wrong with a key path as the file names it (no empty part, no part
// longer than kMaxKeyPartChars, at most kMaxKeyDepth levels); empty when sound.
std::string keyPathError(std::string_view path);

// Whether a value or key name can be kept in a store file: UTF-8 without NUL, CR
// or LF, at most kMaxNameBytes (a key name also without a backslash).
bool validValueName(std::string_view name);

// The data of a string value: the UTF-8 text and its terminating NUL.
std::vector<std::byte> stringData(std::string_view text);

// ---------------------------------------------------------------------------
// The back end over the system's store: here a file per root key under the
// user's configuration folder (registry_store_unix.cpp).

struct Location
{
    std::string folder; // where the store files live
    std::string file;   // the file of one root key
};
// The file of a root key: $XDG_CONFIG_HOME/Quintrel/<root>.reg (~/.config when unset;
// both empty when this account has no home).
Location locate(std::string_view root);

// A key opened for all access. Other instances cannot open the store until it is
// closed (the object destroyed), so what it reads and writes is never mixed with
// theirs; they wait kLockPatienceMs for it, then give up with Busy.
class OpenedKey
{
public:
    virtual ~OpenedKey() = default;
    enum class Status { Ok, Missing, Failed };
    struct Query
    {
        Status status = Status::Missing;
        Value value;
    };
    virtual Query query(std::string_view name) = 0;
    // Sets the value and stores it at once; false when it cannot be stored.
    virtual bool set(const Value &value) = 0;
};

struct OpenResult
{
    enum class Status { Ok, Missing, Denied, Damaged, Busy, Unsafe };
    Status status = Status::Denied;
    std::unique_ptr<OpenedKey> key; // with Ok
    std::string file;               // the store file concerned
    std::string error;              // with Damaged: what is wrong; with Unsafe: a
                                    // sentence naming the folder or file and why
    std::size_t line = 0;           // with Damaged: where (0: the file as a whole)
};
// How long openKey waits for another instance to close its key. Short, as the
// window thread waits: an instance holds the key only for one load or save.
inline constexpr int kLockPatienceMs = 500;

// Opens a key for all access, creating it (and the store) when missing and
// `canCreate`. Missing: no such key and not to be created; Denied: the store
// cannot be read and written by this account; Damaged: the file is not a
// sound store, and is left as it is; Busy: another instance kept its key open
// for longer than kLockPatienceMs, nothing was read; Unsafe: the store's folder
// or file is another account's, a link, or writable by group or others, and is
// neither read nor written (nor its rights changed).
OpenResult openKey(std::string_view root, std::string_view path, bool canCreate);

} // namespace registry_store
