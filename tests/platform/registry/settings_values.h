// The settings key and its seven values, in the order the window reads and
// writes them: what the store tests and their second instance work on.
#pragma once

#include <QString>
#include <QStringList>

namespace settings_values {

inline const QString kKey = QStringLiteral("Software\\Quintrel");
inline const QStringList kNames = {
    QStringLiteral("administrador"), QStringLiteral("z2.py"),  QStringLiteral("python.exe"), QStringLiteral("HTTP"),
    QStringLiteral("FTP"),           QStringLiteral("WebDAV"), QStringLiteral("coisinha")};

} // namespace settings_values
