// The shutdown address: the server's shutdown page on this machine, with the
// administrator's credentials in the user information.
#pragma once

#include <QString>
#include <QUrl>

namespace shutdown_address {

inline constexpr QStringView kHost = u"localhost";
inline constexpr QStringView kPath = u"/Control_Panel/manage_shutdown";

// The port a field text names. Empty is the scheme's default port; anything
// but ASCII digits, or a number above 65535, is not a port.
struct Port
{
    bool valid = false;
    int number = -1; // -1: empty, the scheme's default
};
Port parsePort(const QString &text);

// The address for the texts of the user name, password and port fields, taken
// as they are. The host is always localhost and the credentials are
// percent-encoded, so no character of theirs can change where the request
// goes. When the port text is not a port the result is an empty, invalid
// address (it then carries no credentials either).
QUrl build(const QString &userName, const QString &password, const QString &port);

} // namespace shutdown_address
