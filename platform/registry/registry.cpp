#include "platform/registry/registry.h"

#include <algorithm>
#include <cstring>

#include "platform/registry/registry_log.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_texts.h"
#include "platform/system/exception.h"

namespace {

// Null for any other handle, which OpenKey takes as a refusal.
const char *rootName(HKEY root)
{
    switch (root) {
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS: return "HKEY_USERS";
    case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
    default: return nullptr;
    }
}

std::vector<std::byte> bytes(const QByteArray &a)
{
    std::vector<std::byte> out(std::size_t(a.size()));
    std::memcpy(out.data(), a.constData(), out.size());
    return out;
}

// The data of a string value: the text and its terminating NUL, as RegSetValueExA stores it.
QByteArray stringBytes(const QString &text)
{
    QByteArray data = text.toUtf8();
    data.append('\0');
    return data;
}

} // namespace

TRegistry::TRegistry() : RootKey(HKEY_CURRENT_USER) {}

TRegistry::~TRegistry() { CloseKey(); }

bool TRegistry::OpenKey(const QString &Key, bool CanCreate)
{
    CloseKey();
    const char *root = rootName(RootKey);
    if (!root) {
        qCInfo(lcRegistry, "OpenKey: 0x%llx is no root key", static_cast<unsigned long long>(RootKey));
        return false;
    }
    auto r = registry_store::openKey(root, Key.toStdString(), CanCreate);
    using Status = registry_store::OpenResult::Status;
    if (r.status == Status::Damaged) {
        throw Exception(
            registry_texts::storeDamaged(QString::fromStdString(r.file), r.line, QString::fromStdString(r.error)));
    }
    if (r.status == Status::Unsafe)
        throw Exception(registry_texts::storeUnsafe(QString::fromStdString(r.error)));
    if (r.status == Status::Busy)
        throw StoreBusy(registry_texts::storeBusy(QString::fromStdString(r.file)));
    if (r.status != Status::Ok)
        return false;
    key_ = std::move(r.key);
    currentPath_ = QString::fromStdString(*registry_store::normalisePath(Key.toStdString()));
    return true;
}

void TRegistry::CloseKey()
{
    key_.reset();
    currentPath_.clear();
}

QString TRegistry::ReadString(const QString &Name)
{
    if (!key_) {
        qCInfo(lcRegistry, "ReadString('%s') with no key open", qUtf8Printable(Name));
        return {};
    }
    using Status = registry_store::OpenedKey::Status;
    const auto q = key_->query(Name.toStdString());
    if (q.status == Status::Failed)
        throw Exception(registry_texts::failedToGet(Name));
    const auto &data = q.value.data;
    if (q.status == Status::Missing || data.empty())
        return {};
    if (q.value.type != registry_store::REG_SZ && q.value.type != registry_store::REG_EXPAND_SZ)
        throw Exception(registry_texts::invalidType(Name));
    const auto *text = reinterpret_cast<const char *>(data.data());
    const auto end = std::find(text, text + data.size(), '\0');
    return QString::fromUtf8(text, end - text);
}

bool TRegistry::ValueExists(const QString &Name)
{
    // Only Missing counts as absent; a value whose query failed still exists here, and ReadString
    // throws for it.
    return key_ && key_->query(Name.toStdString()).status != registry_store::OpenedKey::Status::Missing;
}

void TRegistry::put(const QString &name, std::uint32_t type, const QByteArray &data)
{
    if (!key_ || !key_->set(registry_store::Value{name.toStdString(), type, bytes(data)}))
        throw Exception(registry_texts::failedToSet(name));
}

void TRegistry::WriteString(const QString &Name, const QString &Value)
{
    put(Name, registry_store::REG_SZ, stringBytes(Value));
}

void TRegistry::WriteExpandString(const QString &Name, const QString &Value)
{
    put(Name, registry_store::REG_EXPAND_SZ, stringBytes(Value));
}

void TRegistry::WriteInteger(const QString &Name, std::int32_t Value)
{
    const auto n = static_cast<std::uint32_t>(Value);
    QByteArray data;
    // Lowest byte first, whatever the machine's order: 258 is stored as 02 01 00 00. Going through
    // unsigned keeps the shifts plain for negatives, so -1 becomes FF FF FF FF.
    for (int i = 0; i < 4; ++i)
        data.append(char((n >> (8 * i)) & 0xFF));
    put(Name, registry_store::REG_DWORD, data);
}

void TRegistry::WriteBinaryData(const QString &Name, const QByteArray &Value)
{
    // Stored as given, with no NUL added, so the length stays that of Value.
    put(Name, registry_store::REG_BINARY, Value);
}
