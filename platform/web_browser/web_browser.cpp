#include "platform/web_browser/web_browser.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTextBrowser>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <list>
#include <utility>

#include "platform/web_browser/page_render.h"
#include "platform/web_browser/web_browser_texts.h"

namespace {

namespace texts = web_browser_texts;

// What the viewer gives up without a page saying so, for whoever turns it on
// (QT_LOGGING_RULES=quintrel.browser=true). Addresses only, without user
// information: the credentials never appear here either.
Q_LOGGING_CATEGORY(lcBrowser, "quintrel.browser", QtWarningMsg)

// What the reply may hold in its own buffer before we have read it.
constexpr qint64 kReadBufferSize = 64 * 1024;
// Redirects to the same origin followed for one request at most.
constexpr int kMaxRedirects = 5;

QString hostAndPort(const QUrl &url) { return url.host() % u':' % QString::number(url.port(80)); }

// Why nothing is sent for this address, or nothing when it may go.
QString addressRefusal(const QUrl &address)
{
    if (!address.isValid() || address.host().isEmpty() || address.scheme() != u"http")
        return texts::addressInvalid();
    if (!address.userInfo().isNull() && address.host() != u"localhost")
        return texts::credentialsOnlyLocal();
    return {};
}

// The Authorization header's value for the credentials of the address, or
// empty when it has none.
QByteArray basicAuthorization(const QUrl &address)
{
    if (address.userInfo().isNull())
        return {};
    const QByteArray pair = address.userName(QUrl::FullyDecoded).toUtf8() + ':' +
                            address.password(QUrl::FullyDecoded).toUtf8();
    return "Basic " + pair.toBase64();
}

// The loopback addresses of a lookup's answer, in the order given (IPv4 ones
// written as IPv6 taken as IPv4); the others go to foreign.
QList<QHostAddress> loopbackOnly(const QList<QHostAddress> &answer, QList<QHostAddress> &foreign)
{
    QList<QHostAddress> loopback;
    for (QHostAddress a : answer) {
        bool mapped = false;
        const quint32 v4 = a.toIPv4Address(&mapped);
        if (mapped)
            a = QHostAddress(v4);
        if (a.isLoopback())
            loopback.append(a);
        else
            foreign.append(a);
    }
    return loopback;
}

QString notFoundMessage(const QString &name, bool found, const QList<QHostAddress> &foreign)
{
    if (!found || foreign.isEmpty())
        return texts::nameNotFound(name);
    return texts::nameLeadsAway(name, foreign);
}

// The GET of target, sent to address, with nothing of an earlier request in it.
QNetworkRequest buildRequest(const QUrl &target, const QHostAddress &address, const QByteArray &authorization)
{
    QUrl url = target;
    url.setHost(address.toString());
    QNetworkRequest request(url);
    // The server sees the name it was asked by, not the address.
    request.setRawHeader("Host", target.authority(QUrl::FullyEncoded).toLatin1());
    // Redirects are ours to follow: QNetworkAccessManager would look the name
    // of the new address up again, or take the address for another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!authorization.isEmpty()) {
        // Header of this one request only: nothing keeps the credentials for
        // the next one, and they never appear in an address that is shown.
        request.setRawHeader("Authorization", authorization);
    }
    // Bytes as they come, so that the bound applies to what the server sends.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

// A manager of its own for each request: nothing of one request (its
// connection, its credentials) is kept for the next, and two requests in
// flight are two connections at once; one shared manager at times held a
// second request back until the first was answered. kMaxInFlight bounds the
// managers, and with them their threads.
QNetworkAccessManager *newManager(QObject *parent)
{
    auto *network = new QNetworkAccessManager(parent);
    // The request carries the administrator's credentials; it goes straight to
    // the server, never through a proxy.
    network->setProxy(QNetworkProxy::NoProxy);
    network->setCookieJar(nullptr);
    return network;
}

int httpStatus(const QNetworkReply &reply) { return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

bool beforeAnyAnswer(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError: return true;
    default: return false;
    }
}

// What our page says of a reply that ended with error (nothing: the page is
// the server's), where being the server's host and port.
QString failureMessage(QNetworkReply::NetworkError error, int status, const QString &where)
{
    if (error == QNetworkReply::NoError)
        return {};
    if (beforeAnyAnswer(error))
        return texts::cannotConnect(where);
    switch (error) {
    case QNetworkReply::RemoteHostClosedError: return texts::closedWithoutAnswer(where);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: return texts::late(where);
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError: return texts::redirectNotFollowed();
    default:
        if (status == 401)
            return texts::credentialsRefused();
        if (status >= 400)
            return texts::errorStatus(status);
        return texts::requestFailed(where);
    }
}

// Within the origin asked for, so that the credentials stay with the server
// they were meant for.
bool sameOrigin(const QUrl &next, const QUrl &target)
{
    return next.scheme() == target.scheme() && next.host() == target.host() && next.port(80) == target.port(80) &&
           next.userInfo().isEmpty();
}

} // namespace

struct TWebBrowser::Request
{
    quint64 id = 0;
    QUrl shown;  // the address without user information
    QUrl target; // shown, or where a redirect of the same origin led
    int redirects = 0;
    QByteArray authorization; // the header's value, or empty
    QList<QHostAddress> addresses;
    qsizetype tried = 0;    // index of the address being tried
    bool resolving = false; // waiting for the name service
    QNetworkReply *reply = nullptr;
    QByteArray body;
    bool cut = false;  // the answer passed kPageLimit and was dropped from there
    bool late = false; // the deadline passed
    QTimer deadline;
};

struct TWebBrowser::Impl
{
    QTextBrowser *view = nullptr;
    std::list<std::unique_ptr<Request>> pending; // oldest first
    quint64 nextId = 1;
    QEventLoop *waiting = nullptr;
    int deadlineMs = kDefaultDeadlineMs;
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
    d->view->setDocument(new page_render::PageDocument(d->view));
    d->view->setOpenLinks(false);
    d->view->setOpenExternalLinks(false);
    layout->addWidget(d->view);

    d->fillTimer.setInterval(0);
    connect(&d->fillTimer, &QTimer::timeout, this, &TWebBrowser::fillStep);
}

TWebBrowser::~TWebBrowser()
{
    // Replies still in flight are dropped without a page: the window they
    // would report to is going away.
    for (const auto &r : d->pending) {
        qCInfo(lcBrowser).noquote().nospace() << "request " << r->id << " to " << r->target.toString()
                                              << ": dropped unanswered, the viewer is going away";
        d->drop(this, *r);
    }
    d->pending.clear();
}

int TWebBrowser::pendingCount() const { return int(d->pending.size()); }

void TWebBrowser::setDeadline(int msecs) { d->deadlineMs = msecs; }

void TWebBrowser::setResolver(Resolver resolver) { d->resolver = std::move(resolver); }

bool TWebBrowser::isFilling() const { return d->fillTimer.isActive(); }

void TWebBrowser::Navigate(const QUrl &address)
{
    const QUrl shown = address.adjusted(QUrl::RemoveUserInfo);
    const QString refusal = addressRefusal(address);
    if (!refusal.isEmpty()) {
        refuseLater(refusal, shown);
        return;
    }
    makeRoom();
    lookUp(newRequest(address, shown));
}

void TWebBrowser::refuseLater(const QString &message, const QUrl &shown)
{
    // Completed like any page, but after Navigate has returned.
    QMetaObject::invokeMethod(
        this,
        [this, shown, message] {
            showOurPage(message, shown);
            Q_EMIT OnDocumentComplete(this, this, shown);
        },
        Qt::QueuedConnection);
}

// A request beyond kMaxInFlight gives the oldest up.
void TWebBrowser::makeRoom()
{
    if (int(d->pending.size()) < kMaxInFlight)
        return;
    Request &oldest = *d->pending.front();
    qCInfo(lcBrowser).noquote().nospace() << "request " << oldest.id << " to " << oldest.target.toString()
                                          << ": dropped unanswered, " << kMaxInFlight << " requests in flight already";
    d->drop(this, oldest);
    d->pending.pop_front();
}

TWebBrowser::Request &TWebBrowser::newRequest(const QUrl &address, const QUrl &shown)
{
    auto request = std::make_unique<Request>();
    Request &r = *request;
    r.id = d->nextId++;
    r.shown = shown;
    r.target = shown;
    r.authorization = basicAuthorization(address);
    r.deadline.setSingleShot(true);
    connect(&r.deadline, &QTimer::timeout, this, [this, id = r.id] { expired(id); });
    r.deadline.start(d->deadlineMs);
    d->pending.push_back(std::move(request));
    return r;
}

void TWebBrowser::lookUp(Request &r)
{
    const quint64 id = r.id;
    const QString host = r.shown.host();
    if (d->resolver) {
        QMetaObject::invokeMethod(
            this,
            [this, id, host, resolver = d->resolver] {
                const QList<QHostAddress> answer = resolver(host);
                resolved(id, answer, !answer.isEmpty());
            },
            Qt::QueuedConnection);
        return;
    }
    r.resolving = true;
    if (d->lookups.contains(host))
        return; // its answer serves this request too
    d->lookups.insert(host);
    startLookup(host);
}

void TWebBrowser::startLookup(const QString &host)
{
    // On a thread of its own, so that the window thread never waits for the
    // name service. (QHostInfo::lookupHost now and then lost its answer to a
    // lookup started as the window closed, and the request of the program's
    // end was never sent.) The thread touches nothing but its own QHostInfo
    // and is left to end by itself; its answer is dropped if this viewer has gone.
    auto info = std::make_shared<QHostInfo>();
    QThread *worker = QThread::create([info, host] { *info = QHostInfo::fromName(host); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, info, host] { lookedUp(host, *info); });
    worker->start();
}

// The answer of a lookup serves every request waiting for that name.
void TWebBrowser::lookedUp(const QString &host, const QHostInfo &info)
{
    d->lookups.remove(host);
    QList<quint64> waiting;
    for (const auto &p : d->pending)
        if (p->resolving && p->shown.host() == host)
            waiting.append(p->id);
    for (const quint64 each : std::as_const(waiting))
        resolved(each, info.addresses(), info.error() == QHostInfo::NoError);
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
    r->addresses = loopbackOnly(answer, foreign);
    for (const QHostAddress &a : std::as_const(foreign))
        qCInfo(lcBrowser).noquote().nospace() << "request " << id << ": the name " << r->shown.host() << " leads to "
                                              << a.toString() << ", outside this machine; not tried";
    if (!r->addresses.isEmpty()) {
        send(*r);
        return;
    }
    const QUrl shown = r->shown;
    const QString message = notFoundMessage(shown.host(), found, foreign);
    d->remove(id);
    showOurPage(message, shown);
    complete(shown);
}

void TWebBrowser::send(Request &r)
{
    QNetworkAccessManager *network = newManager(this);
    r.reply = network->get(buildRequest(r.target, r.addresses.at(r.tried), r.authorization));
    connect(r.reply, &QObject::destroyed, network, &QObject::deleteLater);
    r.reply->setReadBufferSize(kReadBufferSize);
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
        const qint64 room = kPageLimit + 1 - r.body.size();
        r.body += r.reply->read(qMin(room, r.reply->bytesAvailable()));
        if (r.body.size() > kPageLimit) {
            r.body.truncate(kPageLimit);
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
    showOurPage(texts::late(hostAndPort(shown)), shown);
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

    const int status = httpStatus(*reply);
    if (tryNextAddress(*r, status))
        return;
    const Redirect redirect = followRedirect(*r, status);
    if (redirect != Redirect::Followed)
        conclude(id, *reply, redirect == Redirect::Refused);
}

// Nothing answered at this address: the next one the name leads to, if any.
bool TWebBrowser::tryNextAddress(Request &r, int status)
{
    if (r.cut || r.late || !beforeAnyAnswer(r.reply->error()) || status != 0 || r.tried + 1 >= r.addresses.size())
        return false;
    qCDebug(lcBrowser).noquote().nospace()
        << "request " << r.id << ": nothing answered at " << r.addresses.at(r.tried).toString() << ", trying "
        << r.addresses.at(r.tried + 1).toString();
    restart(r);
    ++r.tried;
    send(r);
    return true;
}

// Followed only within the origin asked for, on the same address, and at most
// kMaxRedirects times, so that the credentials stay with the server they were
// meant for.
TWebBrowser::Redirect TWebBrowser::followRedirect(Request &r, int status)
{
    const QUrl location = r.reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (r.cut || r.late || status < 300 || status >= 400 || !location.isValid())
        return Redirect::None;
    const QUrl next = r.target.resolved(location);
    const bool same = sameOrigin(next, r.target);
    if (same && r.redirects < kMaxRedirects) {
        restart(r);
        r.target = next;
        ++r.redirects;
        send(r);
        return Redirect::Followed;
    }
    qCInfo(lcBrowser).noquote().nospace() << "request " << r.id << ": redirect from " << r.target.toString() << " to "
                                          << next.adjusted(QUrl::RemoveUserInfo).toString() << " not followed, "
                                          << (same ? "too many redirects" : "another origin");
    return Redirect::Refused;
}

// The reply given up is not heard from again; the request starts afresh.
void TWebBrowser::restart(Request &r)
{
    disconnect(r.reply, nullptr, this, nullptr);
    r.reply = nullptr;
    r.body.clear();
}

// The request ends with the reply: the server's page, or ours saying why not.
void TWebBrowser::conclude(quint64 id, const QNetworkReply &reply, bool notFollowed)
{
    const std::unique_ptr<Request> done = d->remove(id);
    done->deadline.stop();
    const int status = httpStatus(reply);
    const QString where = hostAndPort(done->shown);
    QString message;
    if (done->late)
        message = texts::late(where);
    else if (notFollowed)
        message = texts::redirectNotFollowed();
    else if (!done->cut)
        message = failureMessage(reply.error(), status, where);
    if (message.isEmpty() && status >= 400) // an error status Qt took as a page
        message = texts::errorStatus(status);

    // The address the page came from (after redirects of the same origin), by
    // the name it was asked for.
    const QUrl url = done->target;
    if (!message.isEmpty())
        showOurPage(message, done->shown);
    else
        showPage(done->body, reply.rawHeader("Content-Type"), done->cut);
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
    d->view->setHtml(page_render::ourPage(message, shown));
}

void TWebBrowser::showPage(const QByteArray &body, const QByteArray &type, bool cut)
{
    d->fillTimer.stop();
    d->fillText.clear();
    const page_render::Plan plan = page_render::planPage(body, type, cut);
    switch (plan.form) {
    case page_render::Plan::Form::Formatted: d->view->setHtml(plan.text); break;
    case page_render::Plan::Form::Plain: d->view->setPlainText(plan.text); break;
    case page_render::Plan::Form::Filled: startFill(plan.note, plan.text); break;
    }
}

// The note at once, the text after it piece by piece.
void TWebBrowser::startFill(const QString &note, const QString &text)
{
    d->view->clear();
    d->fillText = text;
    if (!note.isEmpty()) {
        QTextCursor cursor(d->view->document());
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cursor.insertText(note, bold);
    }
    d->fillAt = 0;
    fillStep();
    if (d->fillAt < d->fillText.size())
        d->fillTimer.start();
}

void TWebBrowser::fillStep()
{
    const qsizetype end = page_render::pieceEnd(d->fillText, d->fillAt);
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

void TWebBrowser::waitForPending(int msecs)
{
    if (d->pending.empty() || d->waiting)
        return;
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    d->waiting = &loop;
    loop.exec();
    d->waiting = nullptr;
}
