#include "demo_config.h"

#include <QHostAddress>
#include <QTcpServer>
#include <algorithm>
#include <array>
#include <optional>

#include "demo_server.h"
#include "platform/registry/registry.h"
#include "settings/settings_io.h"

namespace demo_config {

namespace {

const QString kKeyName = QStringLiteral("HKEY_LOCAL_MACHINE\\") + QString::fromUtf16(settings_io::kKeyPath);

void say(const QString &text) { demo_server::say(QStringLiteral("Quintrel demo configuration: ") + text); }

QString name(std::size_t i) { return QString::fromUtf16(settings_io::kValueNames[i]); }

// The port (0: any) when it is free on loopback: IPv4 and, where there is one,
// IPv6 too, since "localhost" may mean either.
std::optional<quint16> freePort(quint16 port)
{
    QTcpServer v4;
    if (!v4.listen(QHostAddress::LocalHost, port))
        return std::nullopt;
    port = v4.serverPort();
    QTcpServer v6;
    if (!v6.listen(QHostAddress::LocalHostIPv6, port) && v6.serverError() == QAbstractSocket::AddressInUseError)
        return std::nullopt;
    return port;
}

// Three free ports, the usual demo ports where they are free; nullopt when
// loopback gives none.
std::optional<std::array<quint16, 3>> freePorts()
{
    constexpr int kAttempts = 100;
    const std::array<quint16, 3> preferred = {8080, 8021, 8280};
    std::array<quint16, 3> chosen{};
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const auto usable = [&](std::optional<quint16> p) {
            return p && std::find(chosen.begin(), chosen.begin() + i, *p) == chosen.begin() + i;
        };
        std::optional<quint16> port = freePort(preferred[i]);
        for (int attempt = 0; !usable(port) && attempt < kAttempts; ++attempt)
            port = freePort(0);
        if (!usable(port))
            return std::nullopt;
        chosen[i] = *port;
    }
    return chosen;
}

bool anyStored(TRegistry &reg)
{
    for (std::size_t i = 0; i < settings_io::kValueNames.size(); ++i)
        if (reg.ValueExists(name(i)))
            return true;
    return false;
}

} // namespace

int store(const QString &server, const QString &user, const QString &password)
{
    try {
        TRegistry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        if (!reg.OpenKey(QString::fromUtf16(settings_io::kKeyPath), true)) {
            say(QStringLiteral("%1 cannot be opened for writing; nothing stored").arg(kKeyName));
            return 1;
        }
        if (anyStored(reg)) {
            say(QStringLiteral("settings are already stored in %1; left as they are").arg(kKeyName));
            return 0;
        }
        const std::optional<QString> sealed = settings_io::sealPassword(password);
        if (!sealed) {
            say(QStringLiteral("the password cannot be sealed on this machine; nothing stored"));
            return 1;
        }
        const std::optional<std::array<quint16, 3>> free = freePorts();
        if (!free) {
            say(QStringLiteral("no free ports on loopback; nothing stored"));
            return 1;
        }
        const std::array<quint16, 3> &ports = *free;
        const std::array<QString, 7> values = {
            user,   server, server, QString::number(ports[0]), QString::number(ports[1]), QString::number(ports[2]),
            *sealed};
        for (std::size_t i = 0; i < values.size(); ++i)
            reg.WriteString(name(i), values[i]);
        say(QStringLiteral("no settings were stored yet, so a demo configuration is now in %1:").arg(kKeyName));
        say(QStringLiteral("  python.exe = %1 (the demo server, not Python)").arg(server));
        say(QStringLiteral("  z2.py      = %1 (the same; the demo takes it and runs no script)").arg(server));
        say(QStringLiteral("  ports      = HTTP %1, FTP %2, WebDAV %3 (loopback)")
                .arg(ports[0])
                .arg(ports[1])
                .arg(ports[2]));
        say(QStringLiteral("  user %1, password %2 (the demo's; the password stored sealed)").arg(user, password));
        return 0;
    } catch (const Exception &e) {
        say(e.Message() + QStringLiteral("; nothing more stored"));
        return 1;
    }
}

} // namespace demo_config
