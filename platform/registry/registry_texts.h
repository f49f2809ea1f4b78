// The texts the registry accessor raises for the operator: the store's own
// troubles in Brazilian Portuguese as the window speaks, and the accessor's
// failures of a value in the words the program gives them ("Failed to get data
// for '%s'").
#pragma once

#include <QString>
#include <cstddef>

namespace registry_texts {

// reason: the store's, with the line it is on when line is not 0.
QString storeDamaged(const QString &file, std::size_t line, const QString &reason);
// refusal: the store's sentence of why the file is not safe.
QString storeUnsafe(const QString &refusal);
QString storeBusy(const QString &file);

QString failedToGet(const QString &name);
QString failedToSet(const QString &name);
QString invalidType(const QString &name);

} // namespace registry_texts
