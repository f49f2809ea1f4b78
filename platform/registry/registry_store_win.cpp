// The store on Windows: the registry itself, through advapi32. Names and string
// data cross this interface as UTF-8 (the text and its NUL, as the file store
// keeps them) and the registry as UTF-16, so a string value written here reads
// back the same through the ANSI functions of an older program, and the other way.
#include "platform/registry/registry_store.h"

#include "platform/registry/registry_log.h"
#include "platform/system/windows_text.h"

#include <windows.h>

#include <QString>

#include <string>

namespace registry_store {

namespace {

// A 64-bit program sees another HKEY_LOCAL_MACHINE\Software than a 32-bit one.
// Earlier programs of this kind were 32-bit, so the 32-bit view is the key they
// share with this one (on a 32-bit system the flag changes nothing).
constexpr REGSAM kAccess = KEY_ALL_ACCESS | KEY_WOW64_32KEY;

// Enough to outrun a writer that keeps growing the value between two queries.
constexpr int kQueryAttempts = 8;

// A value larger than the store holds (see fetch); no status of the registry's own.
constexpr LSTATUS kTooLarge = ERROR_FILE_TOO_LARGE;

HKEY rootKey(std::string_view root)
{
    if (sameName(root, "HKEY_LOCAL_MACHINE"))
        return HKEY_LOCAL_MACHINE;
    if (sameName(root, "HKEY_CURRENT_USER"))
        return HKEY_CURRENT_USER;
    if (sameName(root, "HKEY_CLASSES_ROOT"))
        return HKEY_CLASSES_ROOT;
    if (sameName(root, "HKEY_USERS"))
        return HKEY_USERS;
    if (sameName(root, "HKEY_CURRENT_CONFIG"))
        return HKEY_CURRENT_CONFIG;
    return nullptr;
}

// Every UTF-16 unit is converted, NULs included, so that the reader finds the
// first NUL where the registry has it. A unit that is no character (half a
// surrogate pair) becomes U+FFFD.
std::vector<std::byte> utf8Data(const wchar_t *text, std::size_t units)
{
    const std::string utf8 = windows_text::fromUtf16({text, units});
    const auto *bytes = reinterpret_cast<const std::byte *>(utf8.data());
    return {bytes, bytes + utf8.size()};
}

bool isText(std::uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// The most the registry may hold of a value that the store can take: a text
// of kMaxValueBytes in UTF-8 has at most as many UTF-16 units.
std::size_t maxRegistryBytes(DWORD type) { return isText(type) ? 2 * kMaxValueBytes : kMaxValueBytes; }

// The store's words for a value over its bound, as the file store says them.
std::string tooLarge() { return "a value is larger than " + std::to_string(kMaxValueBytes >> 20) + " MiB"; }

// The system's words for a registry status, for the diagnostics.
QByteArray reason(LSTATUS rc) { return QString::fromStdWString(windows_text::errorText(DWORD(rc))).toUtf8(); }

class RegistryKey final : public OpenedKey
{
public:
    RegistryKey(HKEY key, std::string where) : key_(key), where_(std::move(where)) {}
    ~RegistryKey() override { ::RegCloseKey(key_); }
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    Query query(std::string_view name) override
    {
        Query q;
        const auto wname = windows_text::utf8ToUtf16(name);
        if (!wname) {
            q.status = Status::Missing; // the registry can hold no such name
            return q;
        }
        DWORD type = 0;
        std::vector<std::byte> data;
        LSTATUS rc = fetch(*wname, type, data);
        if (rc == ERROR_FILE_NOT_FOUND) {
            q.status = Status::Missing;
            return q;
        }
        if (rc == ERROR_SUCCESS && isText(type)) {
            data = utf8Data(reinterpret_cast<const wchar_t *>(data.data()), data.size() / sizeof(wchar_t));
            if (data.size() > kMaxValueBytes)
                rc = kTooLarge;
        }
        if (rc != ERROR_SUCCESS) {
            const QByteArray why = rc == kTooLarge ? QByteArray::fromStdString(tooLarge()) : reason(rc);
            qCInfo(lcRegistry, "Cannot read the value '%.*s' of %s: %s", int(name.size()), name.data(), where_.c_str(),
                   why.constData());
            q.status = Status::Failed;
            return q;
        }
        q.status = Status::Ok;
        q.value.name = std::string(name);
        q.value.type = type;
        q.value.data = std::move(data);
        return q;
    }

    bool set(const Value &value) override
    {
        const auto wname = windows_text::utf8ToUtf16(value.name);
        if (!wname || value.data.size() > kMaxValueBytes)
            return refuse(value, "its name is not UTF-8 or its data are too large");
        const BYTE *bytes = reinterpret_cast<const BYTE *>(value.data.data());
        std::size_t size = value.data.size();
        std::optional<std::wstring> text;
        if (isText(value.type)) {
            // The terminating NUL is among the bytes and is converted with them.
            text = windows_text::utf8ToUtf16({reinterpret_cast<const char *>(value.data.data()), value.data.size()});
            if (!text)
                return refuse(value, "its text is not UTF-8");
            bytes = reinterpret_cast<const BYTE *>(text->data());
            size = text->size() * sizeof(wchar_t);
        }
        const LSTATUS rc = ::RegSetValueExW(key_, wname->c_str(), 0, value.type, bytes, DWORD(size));
        if (rc != ERROR_SUCCESS)
            return refuse(value, reason(rc).constData());
        return true;
    }

private:
    // First the type and size, then the data; a value that grew in between is
    // asked for again. One larger than the store holds is not read at all
    // (kTooLarge): reading and showing hundreds of megabytes would stall the window.
    LSTATUS fetch(const std::wstring &name, DWORD &type, std::vector<std::byte> &data)
    {
        DWORD size = 0;
        LSTATUS rc = ::RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &size);
        for (int attempt = 0; rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA; ++attempt) {
            if (size > maxRegistryBytes(type))
                return kTooLarge;
            if (attempt == kQueryAttempts)
                return ERROR_MORE_DATA;
            // Room for a NUL unit past the end, for string data written without one.
            data.assign(std::size_t(size) + sizeof(wchar_t), std::byte{0});
            DWORD got = size;
            rc = ::RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &got);
            if (rc == ERROR_SUCCESS) {
                data.resize(got);
                return rc;
            }
            size = got;
        }
        return rc;
    }

    bool refuse(const Value &value, const char *why) const
    {
        qCInfo(lcRegistry, "Cannot set the value '%s' of %s: %s", value.name.c_str(), where_.c_str(), why);
        return false;
    }

    HKEY key_;
    std::string where_; // the root and path, for the diagnostics
};

} // namespace

OpenResult openKey(std::string_view root, std::string_view path, bool canCreate)
{
    OpenResult r;
    r.file = std::string(root) + "\\" + std::string(path);
    const HKEY rootHandle = rootKey(root);
    const auto keyPath = normalisePath(path);
    const auto wpath = keyPath ? windows_text::utf8ToUtf16(*keyPath) : std::nullopt;
    if (!rootHandle || !wpath) {
        qCInfo(lcRegistry, "No key %s: the root key is unknown or the path is not valid", r.file.c_str());
        return r;
    }
    HKEY key = nullptr;
    LSTATUS rc;
    if (canCreate) {
        DWORD disposition = 0;
        rc = ::RegCreateKeyExW(rootHandle, wpath->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess, nullptr, &key,
                               &disposition);
    } else {
        rc = ::RegOpenKeyExW(rootHandle, wpath->c_str(), 0, kAccess, &key);
        if (rc == ERROR_FILE_NOT_FOUND) {
            r.status = OpenResult::Status::Missing;
            return r;
        }
    }
    if (rc != ERROR_SUCCESS) {
        // Denied: most often an account that may not write there.
        qCInfo(lcRegistry, "Cannot open the key %s: %s", r.file.c_str(), reason(rc).constData());
        return r;
    }
    r.status = OpenResult::Status::Ok;
    r.key = std::make_unique<RegistryKey>(key, r.file);
    return r;
}

} // namespace registry_store
