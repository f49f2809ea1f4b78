/*
 * Writes one command in two separate forms, a list to run and a line to show; an option changed in
 * one must be changed in the other.
 */
#include "server/launch_command.h"

namespace launch_command {

QStringList arguments(const Fields &f)
{
    // Each port must directly follow its switch: -w, -f or -W.
    return {f.python,
            f.z2,
            QStringLiteral("-D"),
            QStringLiteral("-L"),
            QStringLiteral("portuguese"),
            QStringLiteral("-X"),
            QStringLiteral("-w"),
            f.http,
            QStringLiteral("-f"),
            f.ftp,
            QStringLiteral("-W"),
            f.webdav};
}

QString displayForm(const Fields &f)
{
    return QLatin1Char('"') % f.python % QLatin1String("\" \"") % f.z2 % QLatin1String("\" -D -L portuguese") %
           QLatin1String(" -X -w ") % f.http % QLatin1String(" -f ") % f.ftp % QLatin1String(" -W ") % f.webdav;
}

} // namespace launch_command
