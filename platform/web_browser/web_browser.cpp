#include "platform/web_browser/web_browser.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <list>
#include <utility>

#include "platform/web_browser/page_render.h"
#include "platform/web_browser/response_reader.h"
#include "platform/web_browser/web_browser_texts.h"

namespace {

namespace texts = web_browser_texts;

// What the viewer gives up without a page saying so, for whoever turns it on
// (QT_LOGGING_RULES=quintrel.browser=true). Addresses only, without user
// information: the credentials never appear here either.
Q_LOGGING_CATEGORY(lcBrowser, "quintrel.browser", QtWarningMsg)

// What the socket may hold before we have read it, and what is read at once:
// the bounds of the response are checked as it comes.
constexpr qint64 kReadBufferSize = 64 * 1024;
// Redirects to the same origin followed for one request at most.
constexpr int kMaxRedirects = 5;

QString hostAndPort(const QUrl &url) { return url.host() % u':' % QString::number(url.port(80)); }

// Where a request for host may go, in the order tried. localhost is not asked
// of the name service: it is this machine, whose server listens on 127.0.0.1,
// or on ::1 where nothing listens there. A hosts file that names ::1 first
// would hand the credentials to whatever another account has listening on
// [::1] at that port, and one that names another machine would send them
// away. A loopback address is itself; anything else goes nowhere.
QList<QHostAddress> destinations(const QString &host)
{
    if (host == u"localhost")
        return {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    QHostAddress literal;
    if (!literal.setAddress(host))
        return {};
    bool mapped = false; // IPv4 written as IPv6 taken as IPv4
    const quint32 v4 = literal.toIPv4Address(&mapped);
    if (mapped)
        literal = QHostAddress(v4);
    if (!literal.isLoopback())
        return {};
    return {literal};
}

// Why nothing is sent for this address, or nothing when it may go.
QString addressRefusal(const QUrl &address)
{
    if (!address.isValid() || address.host().isEmpty() || address.scheme() != u"http")
        return texts::addressInvalid();
    if (!address.userInfo().isNull() && address.host() != u"localhost")
        return texts::credentialsOnlyLocal();
    if (destinations(address.host()).isEmpty())
        return texts::notThisMachine(address.host());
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

// The GET of target, with nothing of an earlier request in it: no cookies, no
// cache, no credentials but those of this address.
QByteArray requestHead(const QUrl &target, const QByteArray &authorization)
{
    QByteArray path = target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!path.startsWith('/'))
        path.prepend('/');
    // The server sees the name it was asked by, not the address.
    QByteArray head = "GET " + path + " HTTP/1.1\r\nHost: " + target.authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    if (!authorization.isEmpty())
        head += "Authorization: " + authorization + "\r\n";
    // Bytes as they come, so that the bound applies to what the server sends;
    // one request on the connection.
    return head + "Accept-Encoding: identity\r\nConnection: close\r\n\r\n";
}

// Our page for an error status.
QString statusMessage(int status) { return status == 401 ? texts::credentialsRefused() : texts::errorStatus(status); }

// What our page says of a response that could not be read; where is the
// server's host and port.
QString readingFailure(const ResponseReader &reader, const QString &where)
{
    switch (reader.failure()) {
    case ResponseReader::Failure::HeadTooLarge: return texts::headTooLarge(where);
    case ResponseReader::Failure::ClosedEarly:
        return reader.headRead() ? texts::closedMidAnswer(where) : texts::closedWithoutAnswer(where);
    default: return texts::requestFailed(where);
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
    qsizetype tried = 0; // index of the address being tried
    QTcpSocket *socket = nullptr;
    bool sent = false; // connected, and the request written
    ResponseReader reader;
    QByteArray body;
    bool cut = false; // the answer passed kPageLimit and was dropped from there
    QTimer deadline;
};

struct TWebBrowser::Impl
{
    QTextBrowser *view = nullptr;
    std::list<std::unique_ptr<Request>> pending; // oldest first
    quint64 nextId = 1;
    QEventLoop *waiting = nullptr;
    int deadlineMs = kDefaultDeadlineMs;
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
    // The connection given up at once, whatever the server is sending: it is
    // not heard from again.
    static void hangUp(TWebBrowser *owner, Request &r)
    {
        if (!r.socket)
            return;
        QObject::disconnect(r.socket, nullptr, owner, nullptr);
        r.socket->abort();
        r.socket->deleteLater();
        r.socket = nullptr;
    }
    // Ends a request without a page: the window it reports to is going away,
    // or a newer request will show its page instead.
    static void drop(TWebBrowser *owner, Request &r)
    {
        r.deadline.stop();
        hangUp(owner, r);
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
    // Requests still in flight are dropped without a page: the window they
    // would report to is going away. Their connections close now.
    for (const auto &r : d->pending) {
        qCInfo(lcBrowser).noquote().nospace() << "request " << r->id << " to " << r->target.toString()
                                              << ": dropped unanswered, the viewer is going away";
        Impl::drop(this, *r);
    }
    d->pending.clear();
}

int TWebBrowser::pendingCount() const { return int(d->pending.size()); }

void TWebBrowser::setDeadline(int msecs) { d->deadlineMs = msecs; }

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
    connectTo(newRequest(address, shown, destinations(address.host())));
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
    Impl::drop(this, oldest);
    d->pending.pop_front();
}

TWebBrowser::Request &TWebBrowser::newRequest(const QUrl &address, const QUrl &shown,
                                              const QList<QHostAddress> &destinations)
{
    auto request = std::make_unique<Request>();
    Request &r = *request;
    r.id = d->nextId++;
    r.shown = shown;
    r.target = shown;
    r.authorization = basicAuthorization(address);
    r.addresses = destinations;
    r.deadline.setSingleShot(true);
    connect(&r.deadline, &QTimer::timeout, this, [this, id = r.id] { expired(id); });
    r.deadline.start(d->deadlineMs);
    d->pending.push_back(std::move(request));
    return r;
}

// A connection of its own for each attempt, so that nothing of one request
// (its connection, its credentials) serves the next, read by the viewer
// itself: QNetworkAccessManager (Qt 6.4) reads a response's head a byte at a
// time on its own thread until the blank line, so headers without end held
// that thread for good, kept growing, and neither an abort at the deadline nor
// the manager's end could close the connection.
void TWebBrowser::connectTo(Request &r)
{
    auto *socket = new QTcpSocket(this);
    // The request carries the administrator's credentials; it goes straight
    // to the server, never through a proxy.
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->setReadBufferSize(kReadBufferSize);
    r.socket = socket;
    r.sent = false;
    r.reader = ResponseReader();
    r.body.clear();
    // The request a signal of this socket is about, while the socket is its own.
    const auto mine = [this, id = r.id, socket]() -> Request * {
        Request *found = d->find(id);
        return found && found->socket == socket ? found : nullptr;
    };
    connect(socket, &QTcpSocket::connected, this, [this, mine] {
        if (Request *found = mine())
            connected(*found);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, mine] {
        if (Request *found = mine())
            take(*found);
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, mine](QAbstractSocket::SocketError error) {
        if (Request *found = mine())
            failed(*found, error);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, mine] {
        if (Request *found = mine())
            ended(*found);
    });
    // From the event loop, so that whatever the attempt comes to, the page
    // follows after Navigate has returned.
    const QHostAddress address = r.addresses.at(r.tried);
    const auto port = quint16(r.target.port(80));
    QTimer::singleShot(0, socket, [mine, address, port] {
        if (Request *found = mine())
            found->socket->connectToHost(address, port);
    });
}

void TWebBrowser::connected(Request &r)
{
    r.sent = true;
    r.socket->write(requestHead(r.target, r.authorization));
}

// Reads what has come, a piece at a time so that the bounds hold as it
// comes; false when the request has ended (or started afresh) on the way.
bool TWebBrowser::take(Request &r)
{
    const quint64 id = r.id;
    const QString where = hostAndPort(r.shown);
    while (r.socket->bytesAvailable() > 0) {
        const bool hadHead = r.reader.headRead();
        r.reader.feed(r.socket->read(kReadBufferSize), r.body);
        if (!hadHead && r.reader.headRead() && !headRead(r))
            return false;
        if (r.body.size() > kPageLimit) { // past the bound the rest is not waited for
            r.body.truncate(kPageLimit);
            r.cut = true;
            conclude(id, {});
            return false;
        }
        if (r.reader.state() == ResponseReader::State::Failed) {
            conclude(id, readingFailure(r.reader, where));
            return false;
        }
        if (r.reader.state() == ResponseReader::State::Done) {
            conclude(id, {});
            return false;
        }
    }
    return true;
}

// The head is in: a redirect is followed or refused, an error status ends the
// request with our page. False when the request has ended or started afresh.
bool TWebBrowser::headRead(Request &r)
{
    switch (followRedirect(r)) {
    case Redirect::Followed: return false;
    case Redirect::Refused: conclude(r.id, texts::redirectNotFollowed()); return false;
    case Redirect::None: break;
    }
    const int status = r.reader.status();
    if (status < 400)
        return true;
    conclude(r.id, statusMessage(status));
    return false;
}

void TWebBrowser::failed(Request &r, int error)
{
    if (r.sent) { // the connection broke or ended: the answer as far as it came
        ended(r);
        return;
    }
    if (error == QAbstractSocket::ConnectionRefusedError && tryNextAddress(r))
        return;
    conclude(r.id, texts::cannotConnect(hostAndPort(r.shown)));
}

void TWebBrowser::ended(Request &r)
{
    if (!take(r))
        return;
    r.reader.close();
    const bool done = r.reader.state() == ResponseReader::State::Done;
    conclude(r.id, done ? QString() : readingFailure(r.reader, hostAndPort(r.shown)));
}

// Nothing listens at this address (the connection was refused): the next one,
// if any. Only a refusal moves on; the request never goes to another address
// than those of its host.
bool TWebBrowser::tryNextAddress(Request &r)
{
    if (r.tried + 1 >= r.addresses.size())
        return false;
    qCDebug(lcBrowser).noquote().nospace()
        << "request " << r.id << ": nothing listens at " << r.addresses.at(r.tried).toString() << ", trying "
        << r.addresses.at(r.tried + 1).toString();
    Impl::hangUp(this, r);
    ++r.tried;
    connectTo(r);
    return true;
}

// Followed only within the origin asked for, on the same address, and at most
// kMaxRedirects times, so that the credentials stay with the server they were
// meant for.
TWebBrowser::Redirect TWebBrowser::followRedirect(Request &r)
{
    const int status = r.reader.status();
    const QByteArray location = r.reader.header("location");
    if (status < 300 || status >= 400 || location.isNull())
        return Redirect::None;
    const QUrl next = r.target.resolved(QUrl::fromEncoded(location));
    if (!next.isValid())
        return Redirect::None;
    const bool same = sameOrigin(next, r.target);
    if (same && r.redirects < kMaxRedirects) {
        Impl::hangUp(this, r);
        r.target = next;
        ++r.redirects;
        connectTo(r);
        return Redirect::Followed;
    }
    qCInfo(lcBrowser).noquote().nospace() << "request " << r.id << ": redirect from " << r.target.toString() << " to "
                                          << next.adjusted(QUrl::RemoveUserInfo).toString() << " not followed, "
                                          << (same ? "too many redirects" : "another origin");
    return Redirect::Refused;
}

void TWebBrowser::expired(quint64 id)
{
    if (Request *r = d->find(id))
        conclude(id, texts::late(hostAndPort(r->shown)));
}

// The request ends, its connection closed: the server's page (message empty),
// or ours saying why not.
void TWebBrowser::conclude(quint64 id, const QString &message)
{
    const std::unique_ptr<Request> done = d->remove(id);
    Impl::drop(this, *done);
    // The address the page came from (after redirects of the same origin), by
    // the name it was asked for.
    const QUrl url = done->target;
    if (!message.isEmpty())
        showOurPage(message, done->shown);
    else
        showPage(done->body, done->reader.header("content-type"), done->cut);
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
