// The store on Windows: the registry itself, through advapi32. Names and string
// data cross this interface as UTF-8 (the text and its NUL, as the file store
// keeps them) and the registry as UTF-16, so a string value written here reads
// back the same through the ANSI functions of an older program, and the other way.
#include "platform/registry/registry_store.h"

#include <windows.h>

#include <string>

namespace registry_store {

namespace {

// A 64-bit program sees another HKEY_LOCAL_MACHINE\Software than a 32-bit one.
// Earlier programs of this kind were 32-bit, so the 32-bit view is the key they
// share with this one (on a 32-bit system the flag changes nothing).
constexpr REGSAM kAccess = KEY_ALL_ACCESS | KEY_WOW64_32KEY;

// Enough to outrun a writer that keeps growing the value between two queries.
constexpr int kQueryAttempts = 8;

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

// nullopt for text that is not UTF-8.
std::optional<std::wstring> wide(std::string_view utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0)
        return std::nullopt;
    std::wstring out(std::size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

// Every UTF-16 unit is converted, NULs included, so that the reader finds the
// first NUL where the registry has it. A unit that is no character (half a
// surrogate pair) becomes U+FFFD.
std::vector<std::byte> utf8Data(const wchar_t *text, std::size_t units)
{
    if (units == 0)
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, int(units), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::vector<std::byte> out(static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_UTF8, 0, text, int(units), reinterpret_cast<char *>(out.data()), n, nullptr,
                          nullptr);
    return out;
}

bool isText(std::uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

class RegistryKey final : public OpenedKey
{
public:
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey() override { ::RegCloseKey(key_); }
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    Query query(std::string_view name) override
    {
        Query q;
        const auto wname = wide(name);
        if (!wname) {
            q.status = Status::Missing; // the registry can hold no such name
            return q;
        }
        // First the type and size, then the data; a value that grew in between is asked for again.
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS rc = ::RegQueryValueExW(key_, wname->c_str(), nullptr, &type, nullptr, &size);
        std::vector<std::byte> data;
        for (int attempt = 0; rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA; ++attempt) {
            if (attempt == kQueryAttempts) {
                rc = ERROR_MORE_DATA;
                break;
            }
            // Room for a NUL unit past the end, for string data written without one.
            data.assign(std::size_t(size) + sizeof(wchar_t), std::byte{0});
            DWORD got = size;
            rc = ::RegQueryValueExW(key_, wname->c_str(), nullptr, &type,
                                    reinterpret_cast<BYTE *>(data.data()), &got);
            if (rc == ERROR_SUCCESS) {
                data.resize(got);
                break;
            }
            size = got;
        }
        if (rc == ERROR_FILE_NOT_FOUND) {
            q.status = Status::Missing;
            return q;
        }
        if (rc != ERROR_SUCCESS) {
            q.status = Status::Failed;
            return q;
        }
        q.status = Status::Ok;
        q.value.name = std::string(name);
        q.value.type = type;
        if (isText(type))
            q.value.data = utf8Data(reinterpret_cast<const wchar_t *>(data.data()), data.size() / sizeof(wchar_t));
        else
            q.value.data = std::move(data);
        return q;
    }

    bool set(const Value &value) override
    {
        const auto wname = wide(value.name);
        if (!wname || value.data.size() > kMaxValueBytes)
            return false;
        const BYTE *bytes = reinterpret_cast<const BYTE *>(value.data.data());
        std::size_t size = value.data.size();
        std::optional<std::wstring> text;
        if (isText(value.type)) {
            // The terminating NUL is among the bytes and is converted with them.
            text = wide({reinterpret_cast<const char *>(value.data.data()), value.data.size()});
            if (!text)
                return false;
            bytes = reinterpret_cast<const BYTE *>(text->data());
            size = text->size() * sizeof(wchar_t);
        }
        return ::RegSetValueExW(key_, wname->c_str(), 0, value.type, bytes, DWORD(size)) == ERROR_SUCCESS;
    }

private:
    HKEY key_;
};

} // namespace

OpenResult openKey(std::string_view root, std::string_view path, bool canCreate)
{
    OpenResult r;
    r.file = std::string(root) + "\\" + std::string(path);
    const HKEY rootHandle = rootKey(root);
    const auto keyPath = normalisePath(path);
    if (!rootHandle || !keyPath)
        return r;
    const auto wpath = wide(*keyPath);
    if (!wpath)
        return r;
    HKEY key = nullptr;
    LSTATUS rc;
    if (canCreate) {
        DWORD disposition = 0;
        rc = ::RegCreateKeyExW(rootHandle, wpath->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess, nullptr,
                               &key, &disposition);
    } else {
        rc = ::RegOpenKeyExW(rootHandle, wpath->c_str(), 0, kAccess, &key);
        if (rc == ERROR_FILE_NOT_FOUND) {
            r.status = OpenResult::Status::Missing;
            return r;
        }
    }
    if (rc != ERROR_SUCCESS)
        return r; // Denied: most often an account that may not write there
    r.status = OpenResult::Status::Ok;
    r.key = std::make_unique<RegistryKey>(key);
    return r;
}

} // namespace registry_store
