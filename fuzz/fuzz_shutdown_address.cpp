// The shutdown address from arbitrary field texts: whatever the user name,
// password and port hold, the request can only go to localhost, to the shutdown
// page, and the credentials come back out exactly as typed.
#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/shutdown_address.h"

namespace {

[[noreturn]] void fail(const char *what, const QUrl &url)
{
    fprintf(stderr, "shutdown address: %s: %s\n", what, url.toString(QUrl::FullyEncoded).toUtf8().constData());
    abort();
}

// A field's text: mostly decoded UTF-8 (what a keyboard gives), sometimes raw
// UTF-16 code units, lone surrogates included.
QString field(FuzzedDataProvider &fdp, bool raw)
{
    const std::string bytes = fdp.ConsumeRandomLengthString(256);
    if (!raw)
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return QString(reinterpret_cast<const QChar *>(bytes.data()), qsizetype(bytes.size() / 2));
}

bool hasNonCharacter(const QString &text)
{
    for (char32_t c : QStringView(text).toUcs4())
        if (QChar::isNonCharacter(c))
            return true;
    return false;
}

// Independent of QUrl: the authority of the encoded address, read the way any
// HTTP client reads it (the last "@" ends the user information).
void checkAuthority(const QUrl &url, int port)
{
    const QString text = url.toString(QUrl::FullyEncoded);
    const QString prefix = QStringLiteral("http://");
    if (!text.startsWith(prefix))
        fail("scheme", url);
    const qsizetype pathStart = text.indexOf(u'/', prefix.size());
    if (pathStart < 0)
        fail("no path", url);
    const QString authority = text.mid(prefix.size(), pathStart - prefix.size());
    for (QChar c : authority)
        if (c == u'/' || c == u'?' || c == u'#' || c == u'\\' || c.unicode() < 0x21 || c.unicode() > 0x7e)
            fail("unencoded character in the authority", url);
    const QString hostPort = authority.mid(authority.lastIndexOf(u'@') + 1);
    const QString expected = port < 0 ? QStringLiteral("localhost")
                                      : QStringLiteral("localhost:") + QString::number(port);
    if (hostPort != expected && !(port < 0 && hostPort == QStringLiteral("localhost:")))
        fail("host and port", url);
    if (text.mid(pathStart) != shutdown_address::kPath)
        fail("path, query or fragment", url);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const bool raw = fdp.ConsumeBool();
    const QString user = field(fdp, raw);
    const QString password = field(fdp, raw);
    const QString port = field(fdp, raw);

    // The port rule, stated plainly: empty, or ASCII digits up to 65535.
    bool portValid = true;
    long long number = -1;
    if (!port.isEmpty()) {
        number = 0;
        for (QChar c : port) {
            if (c < u'0' || c > u'9') {
                portValid = false;
                break;
            }
            number = number * 10 + (c.unicode() - u'0');
            if (number > 65535) {
                portValid = false;
                break;
            }
        }
    }

    const QUrl url = shutdown_address::build(user, password, port);
    const shutdown_address::Port parsed = shutdown_address::parsePort(port);
    if (parsed.valid != portValid || (portValid && parsed.number != number))
        fail("port rule", url);
    if (!portValid) {
        if (!url.isEmpty() || url.isValid())
            fail("an invalid port gave an address", url);
        return 0;
    }
    if (!url.isValid())
        fail("invalid address for a valid port", url);
    if (url.scheme() != QStringLiteral("http") || url.host() != shutdown_address::kHost ||
        url.path() != shutdown_address::kPath || url.port() != int(number) || url.hasQuery() || url.hasFragment())
        fail("address parts", url);
    checkAuthority(url, int(number));

    // The address as it is sent, read again: the same place, the same credentials.
    const QUrl again(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!again.isValid() || again.host() != shutdown_address::kHost || again.path() != shutdown_address::kPath ||
        again.port() != int(number))
        fail("the encoded address reads back elsewhere", url);

    // Credentials that are valid text decode back exactly; lone surrogates have
    // no UTF-8 form, so for them only the place is checked.
    if (QStringView(user).isValidUtf16() && QStringView(password).isValidUtf16()) {
        if (url.userName(QUrl::FullyDecoded) != user || url.password(QUrl::FullyDecoded) != password)
            fail("credentials do not decode back", url);
        // QUrl's parser keeps percent-encoded noncharacters (U+FFFF, U+FDD0...)
        // encoded when it reads an address, by design; the request takes the
        // credentials from the address object, not from its text.
        if (!hasNonCharacter(user) && !hasNonCharacter(password) &&
            (again.userName(QUrl::FullyDecoded) != user || again.password(QUrl::FullyDecoded) != password))
            fail("credentials do not decode back from the encoded form", url);
    }
    return 0;
}
