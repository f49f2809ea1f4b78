// The command that starts the Zope server, from the texts of the settings fields.
#pragma once

#include <QString>
#include <QStringList>

namespace launch_command {

struct Fields
{
    QString python; // Edit3
    QString z2;     // Edit2
    QString http;   // Edit4
    QString ftp;    // Edit5
    QString webdav; // Edit6
};

// What is run, one argument per field exactly as typed (an empty field is an
// empty argument), so that no quote or blank in a field changes the command.
QStringList arguments(const Fields &f);

// The command as the operator reads it: both paths in double quotes, the
// options and the ports after them, one blank apart.
QString displayForm(const Fields &f);

} // namespace launch_command
