#include "server/shutdown_address.h"

namespace shutdown_address {

Port parsePort(const QString &text)
{
    if (text.isEmpty())
        return {true, -1}; // "localhost:" - the empty port of the address standard
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return {};
        value = value * 10 + (c.unicode() - u'0');
        if (value > 65535)
            return {};
    }
    return {true, value};
}

QUrl build(const QString &userName, const QString &password, const QString &port)
{
    const Port p = parsePort(port);
    if (!p.valid)
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    // DecodedMode: every character of the fields is data, also "%", so it is
    // encoded rather than read as an escape. Empty fields still give the user
    // information ":" (QUrl drops it for a null text), as typed fields would.
    const auto text = [](const QString &field) { return field.isNull() ? QStringLiteral("") : field; };
    url.setUserName(text(userName), QUrl::DecodedMode);
    url.setPassword(text(password), QUrl::DecodedMode);
    url.setHost(kHost.toString());
    url.setPort(p.number);
    url.setPath(kPath.toString(), QUrl::DecodedMode);
    return url;
}

} // namespace shutdown_address
