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

// Kept on each field, as the fields are the only memory of what was loaded.
constexpr char kUnseenProperty[] = "quintrelStoredValueUnseen";

void markUnseen(QLineEdit *field, bool unseen) { field->setProperty(kUnseenProperty, unseen); }

bool unseen(const QLineEdit *field) { return field->property(kUnseenProperty).toBool(); }

// A load that does not show the fields' stored values: from then on only what
// the operator edits in them counts as chosen.
void forgetAll(const Fields &fields)
{
    for (QLineEdit *field : fields) {
        markUnseen(field, true);
        field->setModified(false);
    }
}

// What a save may put over the store: a field that shows it, or that the
// operator edited since.
bool chosen(const QLineEdit *field) { return !unseen(field) || field->isModified(); }

using Chosen = std::array<bool, kValueNames.size()>;

// The values the save writes: every one without an open key (the first write
// then fails and says so); else those chosen, and those the store does not
// hold, since nothing stored is lost with them. When the save would leave out
// a stored value and nothing at all is chosen, the stored settings were never
// shown and nothing was typed: it refuses.
Chosen valuesToWrite(TRegistry &reg, bool opened, const Fields &fields)
{
    Chosen write;
    write.fill(true);
    if (!opened)
        return write;
    bool anyChosen = false;
    bool anyKept = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        anyChosen = anyChosen || chosen(fields[i]);
        write[i] = chosen(fields[i]) || !reg.ValueExists(name(i));
        anyKept = anyKept || !write[i];
    }
    if (anyKept && !anyChosen)
        throw Exception(settings_texts::storedNotLoaded());
    return write;
}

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

std::optional<QString> unsealPassword(const QString &stored)
{
    const auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Characters outside Latin-1 become "?", which is no Base64 either.
    if (!decoded || decoded.decoded.isEmpty())
        return stored;
    const std::span<const std::byte> sealed{reinterpret_cast<const std::byte *>(decoded.decoded.constData()),
                                            std::size_t(decoded.decoded.size())};
    const auto plain = data_protection::unseal(sealed);
    if (!plain) {
        // The plain-text rule is for a password stored in the clear; taken as
        // one, a seal from elsewhere would be sealed as the password at the next save.
        if (data_protection::looksSealed(sealed))
            return std::nullopt;
        return stored;
    }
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
        forgetAll(fields);
        throw;
    }
    if (!opened)
        return;
    // Until its value has been read, a field does not show the store: a value
    // that stops the load leaves the fields after it unseen.
    forgetAll(fields);
    static_assert(kPasswordIndex + 1 == kValueNames.size(), "the password is read last");
    for (std::size_t i = 0; i < kPasswordIndex; ++i) {
        fields[i]->setText(reg.ReadString(name(i)));
        markUnseen(fields[i], false);
    }
    const auto password = unsealPassword(reg.ReadString(name(kPasswordIndex)));
    reg.CloseKey();
    QLineEdit *field = fields[kPasswordIndex];
    if (!password) {
        // Kept unseen, so that a save leaves the seal as it is (setText, as
        // clear() would count as an edit).
        field->setText(QString());
        throw Exception(
            settings_texts::passwordSealedElsewhere(QString::fromStdString(data_protection::lastKeyError())));
    }
    field->setText(*password);
    markUnseen(field, false);
}

void save(const Fields &fields)
{
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    // Not looked at: without an open key the first write fails and says so.
    const bool opened = reg.OpenKey(QString::fromUtf16(kKeyPath), true);
    const Chosen write = valuesToWrite(reg, opened, fields);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!write[i])
            continue;
        if (i != kPasswordIndex) {
            reg.WriteString(name(i), fields[i]->text());
        } else {
            const auto sealed = sealPassword(fields[i]->text());
            // Never stored in plain text: a password that cannot be sealed is not stored.
            if (!sealed)
                throw Exception(registry_texts::failedToSet(name(i)));
            reg.WriteString(name(i), *sealed);
        }
        // The field and the store agree now.
        markUnseen(fields[i], false);
    }
    reg.CloseKey();
}

} // namespace settings_io
