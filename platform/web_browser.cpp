#include "platform/web_browser.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace {

// Pages are shown as they are: nothing they name (pictures, style sheets) is
// fetched, neither from the network nor from local files.
class PageDocument final : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// Replies wait this long for the server at most, so that a server that takes
// the connection and never answers still ends in a completed page.
constexpr int TransferTimeoutMs = 30000;

QString hostAndPort(const QUrl &url)
{
    return url.host() % u':' % QString::number(url.port(80));
}

QString ourPage(const QString &message, const QUrl &shown)
{
    QString page = QStringLiteral("<html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Quintrel</title></head><body>")
                   % u"<p><b>" % message.toHtmlEscaped() % u"</b></p>";
    if (!shown.isEmpty())
        page += u"<p>Endereço: " % shown.toDisplayString().toHtmlEscaped() % u"</p>";
    return page + u"</body></html>";
}

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    // The charset the server names, else what the page itself says, else UTF-8;
    // a page that is not valid UTF-8 is read as Latin-1 rather than mangled.
    const qsizetype at = contentType.toLower().indexOf("charset=");
    if (at >= 0) {
        QByteArray name = contentType.mid(at + 8);
        const qsizetype end = name.indexOf(';');
        if (end >= 0)
            name.truncate(end);
        name = name.trimmed();
        if (name.size() > 1 && name.startsWith('"') && name.endsWith('"'))
            name = name.mid(1, name.size() - 2);
        QStringDecoder named(name.constData());
        if (named.isValid()) {
            QString text = named(body);
            if (!named.hasError())
                return text;
        }
    }
    QStringDecoder decoder = QStringDecoder::decoderForHtml(body);
    QString text = decoder(body);
    if (!decoder.hasError())
        return text;
    return QString::fromLatin1(body);
}

} // namespace

struct TWebBrowser::Impl {
    QTextBrowser *view = nullptr;
    QSet<QNetworkReply *> pending;
    QEventLoop *waiting = nullptr;
};

TWebBrowser::TWebBrowser(QWidget *parent) : QWidget(parent), d(std::make_unique<Impl>())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    d->view = new QTextBrowser(this);
    d->view->setObjectName(QStringLiteral("WebBrowserView"));
    d->view->setDocument(new PageDocument(d->view));
    d->view->setOpenLinks(false);
    d->view->setOpenExternalLinks(false);
    layout->addWidget(d->view);
}

TWebBrowser::~TWebBrowser()
{
    // Replies still in flight are dropped without a word: the window they
    // would report to is going away.
    for (QNetworkReply *reply : std::as_const(d->pending))
        disconnect(reply, nullptr, this, nullptr);
    d->pending.clear();
}

int TWebBrowser::PendingCount() const
{
    return int(d->pending.size());
}

void TWebBrowser::Navigate(const QUrl &address)
{
    const QUrl shown = address.adjusted(QUrl::RemoveUserInfo);
    const auto refuse = [this, shown](const QString &message) {
        // Completed like any page, but after Navigate has returned.
        QMetaObject::invokeMethod(
            this,
            [this, shown, message] {
                d->view->setHtml(ourPage(message, shown));
                Q_EMIT OnDocumentComplete(this, this, shown);
            },
            Qt::QueuedConnection);
    };

    const QString scheme = address.scheme();
    if (!address.isValid() || address.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        refuse(QStringLiteral("O endereço do pedido não é válido; nada foi enviado ao servidor."));
        return;
    }
    const bool hasCredentials = !address.userInfo().isNull();
    if (hasCredentials && address.host() != u"localhost") {
        refuse(QStringLiteral("As credenciais só são enviadas ao servidor local (localhost); nada foi enviado."));
        return;
    }

    QNetworkRequest request(shown);
    if (hasCredentials) {
        // Header of this one request only: nothing keeps the credentials for
        // the next one, and they never appear in an address that is shown.
        const QByteArray pair = address.userName(QUrl::FullyDecoded).toUtf8() + ':'
                                + address.password(QUrl::FullyDecoded).toUtf8();
        request.setRawHeader("Authorization", "Basic " + pair.toBase64());
    }
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(TransferTimeoutMs);

    // A manager of its own for each request: nothing of one request (its
    // connection, its credentials) is kept for the next, and two requests in
    // flight are two connections, also where "localhost" names ::1 before
    // 127.0.0.1 and one manager would hold the second request back until the
    // first is answered.
    auto *network = new QNetworkAccessManager(this);
    // The request carries the administrator's credentials; it goes straight to
    // the server, never through a proxy.
    network->setProxy(QNetworkProxy::NoProxy);
    network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    network->setCookieJar(nullptr);
    QNetworkReply *reply = network->get(request);
    connect(reply, &QNetworkReply::destroyed, network, &QObject::deleteLater);
    d->pending.insert(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, shown] {
        d->pending.remove(reply);
        reply->deleteLater();

        const QString where = hostAndPort(shown);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString message;
        switch (reply->error()) {
        case QNetworkReply::NoError:
            break;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
            message = u"Não foi possível conectar ao servidor em " % where % u'.';
            break;
        case QNetworkReply::RemoteHostClosedError:
            message = u"O servidor em " % where % u" fechou a conexão sem responder.";
            break;
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
            message = u"O servidor em " % where % u" não respondeu a tempo.";
            break;
        case QNetworkReply::InsecureRedirectError:
        case QNetworkReply::TooManyRedirectsError:
            message = QStringLiteral("O servidor mandou o pedido para outro endereço, que não foi seguido.");
            break;
        default:
            if (status == 401)
                message = QStringLiteral("O servidor recusou as credenciais (401).");
            else if (status >= 400)
                message = u"O servidor respondeu com o erro " % QString::number(status) % u'.';
            else
                message = u"O pedido ao servidor em " % where % u" falhou.";
            break;
        }
        if (message.isEmpty() && status >= 400) // an error status Qt took as a page
            message = u"O servidor respondeu com o erro " % QString::number(status) % u'.';

        const QUrl url = reply->url().adjusted(QUrl::RemoveUserInfo);
        if (!message.isEmpty()) {
            d->view->setHtml(ourPage(message, shown));
        } else {
            const QByteArray type = reply->rawHeader("Content-Type");
            const QString text = decodeBody(reply->readAll(), type);
            if (type.isEmpty() || type.toLower().contains("html"))
                d->view->setHtml(text);
            else
                d->view->setPlainText(text);
        }
        if (d->waiting && d->pending.isEmpty())
            d->waiting->quit();
        Q_EMIT OnDocumentComplete(this, this, url);
    });
}

void TWebBrowser::WaitForPending(int msecs)
{
    if (d->pending.isEmpty() || d->waiting)
        return;
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    d->waiting = &loop;
    loop.exec();
    d->waiting = nullptr;
}
