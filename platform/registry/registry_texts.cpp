#include "platform/registry/registry_texts.h"

namespace registry_texts {

QString storeDamaged(const QString &file, std::size_t line, const QString &reason)
{
    const QString where = line ? QStringLiteral("linha %1: ").arg(line) : QString();
    return QStringLiteral("O arquivo de configurações '%1' está danificado (%2%3). Ele foi deixado como está; "
                          "conserte-o ou remova-o.")
        .arg(file, where, reason);
}

QString storeUnsafe(const QString &refusal)
{
    return refusal + QStringLiteral(" As configurações não são carregadas dele nem salvas nele.");
}

QString storeBusy(const QString &file)
{
    return QStringLiteral("As configurações em '%1' estão em uso por outro Quintrel; nada foi lido delas nem gravado "
                          "nelas. Tente de novo daqui a pouco.")
        .arg(file);
}

QString failedToGet(const QString &name) { return QStringLiteral("Failed to get data for '%1'").arg(name); }

QString failedToSet(const QString &name) { return QStringLiteral("Failed to set data for '%1'").arg(name); }

QString invalidType(const QString &name) { return QStringLiteral("Invalid data type for '%1'").arg(name); }

} // namespace registry_texts
