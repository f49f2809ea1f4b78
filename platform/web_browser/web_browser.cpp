#include "platform/web_browser/web_browser.h"

#include <QEventLoop>
#include <QSet>
#include <QThread>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTimer>
#include <QVBoxLayout>
#include <list>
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

// What the reply may hold in its own buffer before we have read it.
constexpr qint64 ReadBufferSize = 64 * 1024;

// A page is shown formatted only when it is small and plain enough for the
// rich-text layout, which runs on the window thread in one go and grows
// steeply with tables in tables: 256 bytes of tables nested fifteen deep take
// seconds. Anything else is shown as text, put in piece by piece.
constexpr qsizetype FormattedLimit = 64 * 1024; // bytes of HTML, and characters of text
constexpr int FormattedTableDepth = 2;
constexpr int FormattedCells = 300;
constexpr int FormattedBlock = 4096;
// Text goes into the view this much per turn of the event loop, in lines of at
// most LineLimit characters (one paragraph is laid out in one go).
constexpr qsizetype FillChunk = 16 * 1024;
constexpr qsizetype LineLimit = 1024;
// Redirects to the same origin followed for one request at most.
constexpr int MaxRedirects = 5;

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
    // A sequence left unfinished at the end of a cut answer is dropped.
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

// Whether the layout of this document is cheap: few cells, tables at most
// FormattedTableDepth deep, no long paragraph.
bool plainEnough(const QTextDocument &doc)
{
    if (doc.characterCount() > FormattedLimit)
        return false;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (b.length() > FormattedBlock)
            return false;
    int cells = 0;
    const std::function<bool(const QTextFrame *, int)> walk = [&](const QTextFrame *frame, int depth) {
        for (const QTextFrame *child : frame->childFrames()) {
            int inner = depth;
            if (const auto *table = qobject_cast<const QTextTable *>(child)) {
                cells += table->rows() * table->columns();
                inner = depth + 1;
            }
            if (inner > FormattedTableDepth || cells > FormattedCells || !walk(child, inner))
                return false;
        }
        return true;
    };
    return walk(doc.rootFrame(), 0);
}

// Breaks lines longer than LineLimit, so that no paragraph of the view is long.
QString shortLines(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / LineLimit + 1);
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == u'\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            out += u'\n';
            run = 0;
            continue;
        }
        if (run == LineLimit) {
            out += u'\n';
            run = 0;
        }
        out += c;
        ++run;
    }
    return out;
}

bool beforeAnyAnswer(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

} // namespace

struct TWebBrowser::Request {
    quint64 id = 0;
    QUrl shown;                 // the address without user information
    QUrl target;                // shown, or where a redirect of the same origin led
    int redirects = 0;
    QByteArray authorization;   // the header's value, or empty
    QList<QHostAddress> addresses;
    qsizetype tried = 0;        // index of the address being tried
    bool resolving = false;     // waiting for the name service
    QNetworkReply *reply = nullptr;
    QByteArray body;
    bool cut = false;           // the answer passed PageLimit and was dropped from there
    bool late = false;          // the deadline passed
    QTimer deadline;
};

struct TWebBrowser::Impl {
    QTextBrowser *view = nullptr;
    std::list<std::unique_ptr<Request>> pending; // oldest first
    quint64 nextId = 1;
    QEventLoop *waiting = nullptr;
    int deadlineMs = DefaultDeadlineMs;
    Resolver resolver;
    // Host names being looked up; one lookup at a time per name.
    QSet<QString> lookups;
    QString fillText;
    qsizetype fillAt = 0;
    QTimer fillTimer;

    Request *find(quint64 id)
    {
        for (const auto &r : pending)
            if (r->id == id)
                return r.get();
        return nullptr;
    }
    std::unique_ptr<Request> remove(quint64 id)
    {
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if ((*it)->id == id) {
                std::unique_ptr<Request> r = std::move(*it);
                pending.erase(it);
                return r;
            }
        }
        return {};
    }
    // Ends a request without a page: the window it reports to is going away,
    // or a newer request will show its page instead.
    void drop(TWebBrowser *owner, Request &r)
    {
        r.deadline.stop();
        if (r.reply) {
            QObject::disconnect(r.reply, nullptr, owner, nullptr);
            r.reply->abort();
            r.reply->deleteLater();
            r.reply = nullptr;
        }
    }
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

    d->fillTimer.setInterval(0);
    connect(&d->fillTimer, &QTimer::timeout, this, &TWebBrowser::fillStep);
}

TWebBrowser::~TWebBrowser()
{
    // Replies still in flight are dropped without a word: the window they
    // would report to is going away.
    for (const auto &r : d->pending)
        d->drop(this, *r);
    d->pending.clear();
}

int TWebBrowser::PendingCount() const
{
    return int(d->pending.size());
}

void TWebBrowser::SetDeadline(int msecs)
{
    d->deadlineMs = msecs;
}

void TWebBrowser::SetResolver(Resolver resolver)
{
    d->resolver = std::move(resolver);
}

bool TWebBrowser::IsFilling() const
{
    return d->fillTimer.isActive();
}

void TWebBrowser::Navigate(const QUrl &address)
{
    const QUrl shown = address.adjusted(QUrl::RemoveUserInfo);
    const auto refuse = [this, shown](const QString &message) {
        // Completed like any page, but after Navigate has returned.
        QMetaObject::invokeMethod(
            this,
            [this, shown, message] {
                showOurPage(message, shown);
                Q_EMIT OnDocumentComplete(this, this, shown);
            },
            Qt::QueuedConnection);
    };

    if (!address.isValid() || address.host().isEmpty() || address.scheme() != u"http") {
        refuse(QStringLiteral("O endereço do pedido não é válido; nada foi enviado ao servidor."));
        return;
    }
    const bool hasCredentials = !address.userInfo().isNull();
    if (hasCredentials && address.host() != u"localhost") {
        refuse(QStringLiteral("As credenciais só são enviadas ao servidor local (localhost); nada foi enviado."));
        return;
    }

    if (int(d->pending.size()) >= MaxInFlight) {
        d->drop(this, *d->pending.front());
        d->pending.pop_front();
    }

    auto request = std::make_unique<Request>();
    Request &r = *request;
    r.id = d->nextId++;
    r.shown = shown;
    r.target = shown;
    if (hasCredentials) {
        const QByteArray pair = address.userName(QUrl::FullyDecoded).toUtf8() + ':'
                                + address.password(QUrl::FullyDecoded).toUtf8();
        r.authorization = "Basic " + pair.toBase64();
    }
    r.deadline.setSingleShot(true);
    connect(&r.deadline, &QTimer::timeout, this, [this, id = r.id] { expired(id); });
    r.deadline.start(d->deadlineMs);
    d->pending.push_back(std::move(request));

    const quint64 id = r.id;
    const QString host = shown.host();
    if (d->resolver) {
        QMetaObject::invokeMethod(
            this, [this, id, host, resolver = d->resolver] {
                const QList<QHostAddress> answer = resolver(host);
                resolved(id, answer, !answer.isEmpty());
            },
            Qt::QueuedConnection);
    } else {
        r.resolving = true;
        if (d->lookups.contains(host))
            return; // its answer serves this request too
        d->lookups.insert(host);
        // On a thread of its own, so that the window thread never waits for
        // the name service. (QHostInfo::lookupHost now and then lost its
        // answer to a lookup started as the window closed, and the request
        // of the program's end was never sent.) The thread is left to end by
        // itself; its answer is dropped if this viewer has gone.
        auto info = std::make_shared<QHostInfo>();
        QThread *worker = QThread::create([info, host] { *info = QHostInfo::fromName(host); });
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        connect(worker, &QThread::finished, this, [this, info, host] {
            d->lookups.remove(host);
            QList<quint64> waiting;
            for (const auto &p : d->pending)
                if (p->resolving && p->shown.host() == host)
                    waiting.append(p->id);
            for (const quint64 each : std::as_const(waiting))
                resolved(each, info->addresses(), info->error() == QHostInfo::NoError);
        });
        worker->start();
    }
}

void TWebBrowser::resolved(quint64 id, const QList<QHostAddress> &answer, bool found)
{
    Request *r = d->find(id);
    if (!r)
        return;
    r->resolving = false;
    // The credentials go only to this machine, whatever a hosts file or name
    // service makes of the name: to its loopback addresses, in the order given.
    QList<QHostAddress> foreign;
    for (QHostAddress a : answer) {
        bool mapped = false;
        const quint32 v4 = a.toIPv4Address(&mapped);
        if (mapped)
            a = QHostAddress(v4);
        if (a.isLoopback())
            r->addresses.append(a);
        else
            foreign.append(a);
    }
    if (!r->addresses.isEmpty()) {
        send(*r);
        return;
    }
    const QUrl shown = r->shown;
    const QString name = shown.host();
    QString message;
    if (!found || foreign.isEmpty()) {
        message = u"O nome " % name % u" não foi encontrado; nada foi enviado ao servidor.";
    } else {
        QStringList where;
        for (const QHostAddress &a : std::as_const(foreign))
            where.append(a.toString());
        message = u"O nome " % name % u" leva a " % where.join(u", ")
                  % u", fora deste computador; nada foi enviado ao servidor.";
    }
    d->remove(id);
    showOurPage(message, shown);
    complete(shown);
}

void TWebBrowser::send(Request &r)
{
    QUrl url = r.target;
    url.setHost(r.addresses.at(r.tried).toString());
    QNetworkRequest request(url);
    // The server sees the name it was asked by, not the address.
    request.setRawHeader("Host", r.target.authority(QUrl::FullyEncoded).toLatin1());
    // Redirects are ours to follow: QNetworkAccessManager would look the name
    // of the new address up again, or take the address for another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!r.authorization.isEmpty()) {
        // Header of this one request only: nothing keeps the credentials for
        // the next one, and they never appear in an address that is shown.
        request.setRawHeader("Authorization", r.authorization);
    }
    // Bytes as they come, so that the bound applies to what the server sends.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    // A manager of its own for each request: nothing of one request (its
    // connection, its credentials) is kept for the next, and two requests in
    // flight are two connections at once; one shared manager at times held a
    // second request back until the first was answered. MaxInFlight bounds
    // the managers, and with them their threads.
    auto *network = new QNetworkAccessManager(this);
    // The request carries the administrator's credentials; it goes straight to
    // the server, never through a proxy.
    network->setProxy(QNetworkProxy::NoProxy);
    network->setCookieJar(nullptr);
    r.reply = network->get(request);
    connect(r.reply, &QObject::destroyed, network, &QObject::deleteLater);
    r.reply->setReadBufferSize(ReadBufferSize);
    connect(r.reply, &QNetworkReply::readyRead, this, [this, id = r.id] {
        if (Request *found = d->find(id))
            take(*found);
    });
    connect(r.reply, &QNetworkReply::finished, this, [this, id = r.id] { finished(id); });
}

void TWebBrowser::take(Request &r)
{
    // Read as it comes; past the bound the rest is not waited for.
    while (r.reply->bytesAvailable() > 0 && !r.cut) {
        const qint64 room = PageLimit + 1 - r.body.size();
        r.body += r.reply->read(qMin(room, r.reply->bytesAvailable()));
        if (r.body.size() > PageLimit) {
            r.body.truncate(PageLimit);
            r.cut = true;
            r.reply->abort(); // finished() follows at once
            return;
        }
    }
}

void TWebBrowser::expired(quint64 id)
{
    Request *r = d->find(id);
    if (!r)
        return;
    r->late = true;
    if (r->reply) {
        r->reply->abort(); // finished() follows at once
        return;
    }
    // Still waiting for the name service: the next request asks it afresh.
    if (r->resolving)
        d->lookups.remove(r->shown.host());
    const QUrl shown = r->shown;
    d->remove(id);
    showOurPage(u"O servidor em " % hostAndPort(shown) % u" não respondeu a tempo.", shown);
    complete(shown);
}

void TWebBrowser::finished(quint64 id)
{
    Request *r = d->find(id);
    if (!r || !r->reply)
        return;
    QNetworkReply *reply = r->reply;
    reply->deleteLater();
    if (!r->cut && !r->late)
        take(*r);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    if (!r->cut && !r->late && beforeAnyAnswer(error) && status == 0 && r->tried + 1 < r->addresses.size()) {
        // Nothing answered at this address: the next one the name leads to.
        disconnect(reply, nullptr, this, nullptr);
        r->reply = nullptr;
        r->body.clear();
        ++r->tried;
        send(*r);
        return;
    }

    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    bool notFollowed = false;
    if (!r->cut && !r->late && status >= 300 && status < 400 && location.isValid()) {
        // Followed only within the origin asked for, on the same address, so
        // that the credentials stay with the server they were meant for.
        const QUrl next = r->target.resolved(location);
        const bool sameOrigin = next.scheme() == r->target.scheme() && next.host() == r->target.host()
                                && next.port(80) == r->target.port(80) && next.userInfo().isEmpty();
        if (sameOrigin && r->redirects < MaxRedirects) {
            disconnect(reply, nullptr, this, nullptr);
            r->reply = nullptr;
            r->body.clear();
            r->target = next;
            ++r->redirects;
            send(*r);
            return;
        }
        notFollowed = true;
    }

    const std::unique_ptr<Request> done = d->remove(id);
    done->deadline.stop();
    const QUrl shown = done->shown;
    const QString where = hostAndPort(shown);
    QString message;
    if (done->late) {
        message = u"O servidor em " % where % u" não respondeu a tempo.";
    } else if (notFollowed) {
        message = QStringLiteral("O servidor mandou o pedido para outro endereço, que não foi seguido.");
    } else if (!done->cut) {
        switch (error) {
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
    }
    if (message.isEmpty() && status >= 400) // an error status Qt took as a page
        message = u"O servidor respondeu com o erro " % QString::number(status) % u'.';

    // The address the page came from (after redirects of the same origin), by
    // the name it was asked for.
    const QUrl url = done->target;
    if (!message.isEmpty())
        showOurPage(message, shown);
    else
        showPage(done->body, reply->rawHeader("Content-Type"), done->cut);
    complete(url);
}

void TWebBrowser::complete(const QUrl &url)
{
    if (d->waiting && d->pending.empty())
        d->waiting->quit();
    Q_EMIT OnDocumentComplete(this, this, url);
}

void TWebBrowser::showOurPage(const QString &message, const QUrl &shown)
{
    d->fillTimer.stop();
    d->fillText.clear();
    d->view->setHtml(ourPage(message, shown));
}

void TWebBrowser::showPage(const QByteArray &body, const QByteArray &type, bool cut)
{
    d->fillTimer.stop();
    d->fillText.clear();
    const QString text = decodeBody(body, type);
    const bool html = type.isEmpty() || type.toLower().contains("html");
    QString note;
    QString shownText = text;
    if (cut) {
        note = QStringLiteral("A resposta do servidor passou de 1 MiB e foi cortada; abaixo, o primeiro 1 MiB dela.");
    } else if (html && body.size() <= FormattedLimit) {
        PageDocument probe;
        probe.setHtml(text);
        if (plainEnough(probe)) {
            d->view->setHtml(text);
            return;
        }
        note = QStringLiteral("A página do servidor é complexa demais para ser mostrada formatada; abaixo, o texto dela.");
        shownText = probe.toPlainText();
    } else if (html) {
        note = QStringLiteral("A página do servidor é grande demais para ser mostrada formatada; abaixo, o texto dela como veio.");
    } else if (text.size() <= FormattedLimit) {
        d->view->setPlainText(shortLines(text));
        return;
    }

    // Large: the note at once, the text after it piece by piece.
    d->view->clear();
    d->fillText = shortLines(shownText);
    if (!note.isEmpty()) {
        QTextCursor cursor(d->view->document());
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cursor.insertText(note, bold);
        d->fillText.prepend(u'\n');
    }
    d->fillAt = 0;
    fillStep();
    if (d->fillAt < d->fillText.size())
        d->fillTimer.start();
}

void TWebBrowser::fillStep()
{
    qsizetype end = qMin(d->fillAt + FillChunk, d->fillText.size());
    // Whole lines where there are any, so that no paragraph is laid out twice.
    if (end < d->fillText.size()) {
        const qsizetype lineEnd = d->fillText.lastIndexOf(u'\n', end - 1);
        if (lineEnd > d->fillAt)
            end = lineEnd + 1;
    }
    QTextCursor cursor(d->view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringView(d->fillText).mid(d->fillAt, end - d->fillAt).toString(), QTextCharFormat());
    d->fillAt = end;
    if (d->fillAt >= d->fillText.size()) {
        d->fillTimer.stop();
        d->fillText.clear();
        d->fillAt = 0;
    }
}

void TWebBrowser::WaitForPending(int msecs)
{
    if (d->pending.empty() || d->waiting)
        return;
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    d->waiting = &loop;
    loop.exec();
    d->waiting = nullptr;
}
