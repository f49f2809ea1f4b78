// The registry accessor the settings are kept with: a root key, one open key,
// and typed values under it. It works on registry_store's back end.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

#include "platform/system/exception.h"

namespace registry_store {
class OpenedKey;
}

// The root keys, numbered as on Windows. A type of our own on every system, so
// that no system header comes in with this one (windows.h would clash with the
// store's value types); only the back end speaks to the system.
using HKEY = std::uintptr_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;

// Raised by OpenKey when another instance kept the store busy: nothing was read.
class StoreBusy final : public Exception
{
public:
    using Exception::Exception;
};

class TRegistry final
{
public:
    TRegistry();
    ~TRegistry(); // closes the key
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;

    HKEY RootKey;

    // Opens the key (a path under RootKey) for all access, creating it when missing
    // and CanCreate; false when that cannot be done. Any key open before is closed.
    // Raises an Exception that names the store when its file is damaged, when
    // another account could change its folder or file, and (a StoreBusy) when
    // another instance kept it busy.
    bool OpenKey(const QString &Key, bool CanCreate);
    void CloseKey();
    // The open key's path, empty when none is open.
    QString CurrentPath() const { return currentPath_; }

    // The text of a string or expandable string value, up to its first NUL;
    // "" when the value is missing or empty. Raises "Invalid data type for '%s'"
    // for a value of another type, "Failed to get data for '%s'" when it cannot
    // be read.
    QString ReadString(const QString &Name);
    // Whether the open key holds the value (of any type, also one it cannot read).
    bool ValueExists(const QString &Name);
    // Raise "Failed to set data for '%s'" when the value cannot be stored.
    void WriteString(const QString &Name, const QString &Value);
    void WriteExpandString(const QString &Name, const QString &Value);
    void WriteInteger(const QString &Name, std::int32_t Value);
    void WriteBinaryData(const QString &Name, const QByteArray &Value);

private:
    void put(const QString &name, std::uint32_t type, const QByteArray &data);

    std::unique_ptr<registry_store::OpenedKey> key_;
    QString currentPath_;
};
