#include "settings/settings_io.h"

#include <QByteArray>
#include <QLineEdit>
#include <QVariant>
#include <cstring>

#include "platform/data_protection/data_protection.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_texts.h"
#include "platform/system/exception.h"
#include "platform/system/secure_wipe.h"
#include "settings/settings_texts.h"

namespace settings_io {

namespace {

QString name(std::size_t i) { return QString::fromUtf16(kValueNames[i]); }

// Kept on the first field, as the fields are the only memory of what was loaded.
constexpr char kUnseenProperty[] = "quintrelStoredSettingsUnseen";

void markUnseen(const Fields &fields, bool unseen) { fields[0]->setProperty(kUnseenProperty, unseen); }

// Wipes a copy of the password once it has served.
struct Wiped
{
    QByteArray bytes;
    ~Wiped()
    {
        if (!bytes.isEmpty())
            secure_wipe::wipe(bytes.data(), std::size_t(bytes.size()));
    }
};

} // namespace

std::optional<QString> sealPassword(const QString &password)
{
    Wiped plain{password.toUtf8()};
    const auto sealed = data_protection::seal(
        {reinterpret_cast<const std::byte *>(plain.bytes.constData()), std::size_t(plain.bytes.size())});
    if (!sealed)
        return std::nullopt;
    const QByteArray raw(reinterpret_cast<const char *>(sealed->data()), qsizetype(sealed->size()));
    return QString::fromLatin1(raw.toBase64());
}

QString unsealPassword(const QString &stored)
{
    const auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Characters outside Latin-1 become "?", which is no Base64 either.
    if (!decoded || decoded.decoded.isEmpty())
        return stored;
    const auto plain = data_protection::unseal(
        {reinterpret_cast<const std::byte *>(decoded.decoded.constData()), std::size_t(decoded.decoded.size())});
    if (!plain)
        return stored;
    Wiped bytes{QByteArray(reinterpret_cast<const char *>(plain->data()), qsizetype(plain->size()))};
    return QString::fromUtf8(bytes.bytes);
}

void load(const Fields &fields)
{
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    bool opened = false;
    try {
        opened = reg.OpenKey(QString::fromUtf16(kKeyPath), true);
    } catch (const Exception &) {
        // The store is there but could not be read (busy, damaged, not to be
        // trusted): the fields do not show it, and a save must not replace it.
        markUnseen(fields, true);
        throw;
    }
    if (!opened)
        return;
    // Until every value has been read, the fields do not show the store: a
    // value that stops the load leaves those after it unseen, and a save must
    // not put them over what is stored.
    markUnseen(fields, true);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const QString text = reg.ReadString(name(i));
        fields[i]->setText(i == kPasswordIndex ? unsealPassword(text) : text);
    }
    markUnseen(fields, false);
    reg.CloseKey();
}

void save(const Fields &fields)
{
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    // Not looked at: without an open key the first write fails and says so.
    const bool opened = reg.OpenKey(QString::fromUtf16(kKeyPath), true);
    if (opened && storedUnseen(fields)) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (reg.ValueExists(name(i)))
                throw Exception(settings_texts::storedNotLoaded());
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != kPasswordIndex) {
            reg.WriteString(name(i), fields[i]->text());
            continue;
        }
        const auto sealed = sealPassword(fields[i]->text());
        // Never stored in plain text: a password that cannot be sealed is not stored.
        if (!sealed)
            throw Exception(registry_texts::failedToSet(name(i)));
        reg.WriteString(name(i), *sealed);
    }
    // The fields and the store agree now.
    markUnseen(fields, false);
    reg.CloseKey();
}

bool storedUnseen(const Fields &fields) { return fields[0]->property(kUnseenProperty).toBool(); }

} // namespace settings_io
