// The page viewer against real HTTP servers on loopback.
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>
#include <memory>

#include "platform/web_browser/web_browser.h"
#include "tests/common/http_recorder.h"

namespace {

// What the recorder notes, a connection's end above all, comes through its own
// process and a file: on a loaded machine (Wine with other tests beside it)
// that takes longer than QtTest's 5 s.
constexpr int kRecorderTimeout = 30000;

// The header value to expect, made independently of the viewer: name, colon and password as UTF-8,
// then base64. For "admin" with an empty password that is "Basic YWRtaW46", and with both empty
// "Basic Og==".
QByteArray basic(const QString &user, const QString &password)
{
    return "Basic " + QByteArray(user.toUtf8() + ':' + password.toUtf8()).toBase64();
}

// The shutdown page's address as the form hands it to the viewer: the host
// always localhost, the credentials percent-encoded in the user information,
// where empty fields still leave a ":".
QUrl shutdownPage(const QString &user, const QString &password, int port)
{
    QUrl url;
    url.setScheme(u"http"_qs);
    url.setUserName(user.isNull() ? u""_qs : user, QUrl::DecodedMode);
    url.setPassword(password.isNull() ? u""_qs : password, QUrl::DecodedMode);
    url.setHost(u"localhost"_qs);
    url.setPort(port);
    url.setPath(u"/Control_Panel/manage_shutdown"_qs);
    return url;
}

// Reads the viewer's text widget directly, so the tests see what a user would see.
QString pageText(TWebBrowser &browser) { return browser.findChild<QTextBrowser *>()->toPlainText(); }

// The markup also holds link targets and attributes that the plain text leaves out, which is why
// the searches for a password use this one.
QString pageHtml(TWebBrowser &browser) { return browser.findChild<QTextBrowser *>()->toHtml(); }

// A text page of exactly size bytes, "FIRST" its first line and "LAST" its last.
QByteArray lines(qsizetype size)
{
    // The line is 46 bytes long, and what does not fill a whole line at the end stays 'x': 524288
    // bytes hold 11397 lines and 26 bytes more. Each replacement puts in as many bytes as it takes
    // out, so the size never changes. It needs at least 12 bytes, or the two marks would overlap.
    const QByteArray line = "a line of the page, as a server might send it\n";
    QByteArray b(size, 'x');
    for (qsizetype at = 0; at + line.size() <= size; at += line.size())
        b.replace(at, line.size(), line);
    b.replace(0, 6, "FIRST\n");
    b.replace(size - 6, 6, "\nLAST\n");
    return b;
}

// Global because a Qt message handler is a plain function and can carry no object with it.
QStringList messages;
void collect(QtMsgType, const QMessageLogContext &, const QString &text) { messages.append(text); }

} // namespace

class TestWebBrowser final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void credentialsGoAsHeader_data();
    void credentialsGoAsHeader();
    void failuresCompleteWithOurPage_data();
    void failuresCompleteWithOurPage();
    void invalidAddressCompletesLater_data();
    void invalidAddressCompletesLater();
    void credentialsOnlyToLocalhost();
    void redirects_data();
    void redirects();
    void twoRequestsTwoPages_data();
    void twoRequestsTwoPages();
    void credentialsReachOnlyTheServer_data();
    void credentialsReachOnlyTheServer();
    void nothingKeptBetweenRequests();
    void answerBounded_data();
    void answerBounded();
    void headersWithoutEnd();
    void deadlineEndsTheRequest_data();
    void deadlineEndsTheRequest();
    void inFlightBounded();
    void onlyToThisMachine_data();
    void onlyToThisMachine();
    void waitForPendingIsBounded();
    void waitForPendingReturnsWhenAnswered();
    void destroyedWithRequestInFlight();

private:
    // The handler that was in place before init. cleanup puts it back after every test, so that
    // collect never serves longer than the test it was installed for.
    QtMessageHandler previous_ = nullptr;
};

void TestWebBrowser::init()
{
    // The viewer's diagnostics on, so that the checks that no message shows a
    // password cover them too.
    QLoggingCategory::setFilterRules(u"quintrel.browser=true"_qs);
    messages.clear();
    previous_ = qInstallMessageHandler(collect);
}

void TestWebBrowser::cleanup() { qInstallMessageHandler(previous_); }

void TestWebBrowser::credentialsGoAsHeader_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << u"admin"_qs << u"s3cr3t-plain"_qs;
    // Each of these characters has a meaning inside an address, so one left unescaped would cut
    // the name or password short. The "%41" must arrive as written: decoded once too often it
    // would become "A".
    QTest::newRow("reserved characters") << u"ad@m:in/#"_qs << u"p@ss:w/o#r?d%41 x"_qs;
    // The recorder must receive the UTF-8 bytes; in another encoding the base64 text would differ.
    QTest::newRow("non-ASCII") << u"usuário"_qs << u"senhação€"_qs;
    QTest::newRow("empty password") << u"admin"_qs << QString();
    QTest::newRow("both empty") << QString() << QString();
}

// One GET of the shutdown path, the credentials in the header exactly, and the
// server's page shown, with the event raised once.
void TestWebBrowser::credentialsGoAsHeader()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    HttpRecorder server;
    QString why;
    QVERIFY2(server.start(HttpRecorder::expecting(user, password), &why), qPrintable(why));

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdownPage(user, password, server.port()));
    QTRY_COMPARE(completed.count(), 1);

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0][u"path"].toString(), u"/Control_Panel/manage_shutdown"_qs);
    QCOMPARE(requests[0][u"authorization"].toString().toUtf8(), basic(user, password));
    QVERIFY(requests[0][u"credentials_ok"].toBool());
    QCOMPARE(requests[0][u"host"].toString(), u"localhost:%1"_qs.arg(server.port()));

    QCOMPARE(completed[0][0].value<QObject *>(), &browser);
    const QUrl url = completed[0][2].toUrl();
    QCOMPARE(url.host(), u"localhost"_qs);
    QCOMPARE(url.path(), u"/Control_Panel/manage_shutdown"_qs);
    QVERIFY(url.userInfo().isEmpty());
    QVERIFY(pageText(browser).contains(u"Zope está parando."));
    QCOMPARE(browser.pendingCount(), 0);
    if (!password.isEmpty())
        QVERIFY(!messages.join(u'\n').contains(password));
}

void TestWebBrowser::failuresCompleteWithOurPage_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wrong credentials") << true << u"wrong-pass-1"_qs << u"O servidor recusou as credenciais (401)."_qs;
    QTest::newRow("nothing listening") << false << u"secret-pass-2"_qs
                                       << u"Não foi possível conectar ao servidor em localhost:%1."_qs;
}

// The page of ours says what went wrong, the event comes all the same, and
// neither the page nor any message shows the password.
void TestWebBrowser::failuresCompleteWithOurPage()
{
    QFETCH(bool, listening);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    HttpRecorder server;
    int port = HttpRecorder::freePort();
    if (listening) {
        QString why;
        QVERIFY2(server.start(HttpRecorder::expecting(u"admin"_qs, u"right-pass"_qs), &why), qPrintable(why));
        port = server.port();
    }

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdownPage(u"admin"_qs, password, port));
    QTRY_COMPARE(completed.count(), 1);

    QVERIFY2(pageText(browser).contains(expected.arg(port)), qPrintable(pageText(browser)));
    QVERIFY(!pageHtml(browser).contains(password));
    QVERIFY(!pageHtml(browser).contains(u"admin:"));
    QVERIFY(!messages.join(u'\n').contains(password));
    QVERIFY(completed[0][2].toUrl().userInfo().isEmpty());
    if (listening) {
        QCOMPARE(server.requests().size(), 1); // asked once; the refusal is not answered with a retry
        QVERIFY(!server.requests()[0][u"credentials_ok"].toBool());
    }
}

void TestWebBrowser::invalidAddressCompletesLater_data()
{
    QTest::addColumn<QUrl>("address");
    // What the form hands over for a port field that is no port.
    QTest::newRow("empty") << QUrl();
    QTest::newRow("port that is not a port")
        << QUrl(u"http://admin:secret-pass-3@localhost:-/Control_Panel/manage_shutdown"_qs);
}

// An address that is none: nothing is sent, our page is shown and the event
// comes after Navigate has returned, as for any page.
void TestWebBrowser::invalidAddressCompletesLater()
{
    QFETCH(QUrl, address);
    QVERIFY(!address.isValid());
    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(address);
    QCOMPARE(completed.count(), 0);
    QCOMPARE(browser.pendingCount(), 0);
    QTRY_COMPARE(completed.count(), 1);
    QVERIFY(pageText(browser).contains(u"O endereço do pedido não é válido; nada foi enviado ao servidor."));
    QVERIFY(!pageHtml(browser).contains(u"secret-pass-3"));
}

void TestWebBrowser::credentialsOnlyToLocalhost()
{
    HttpRecorder server;
    QString why;
    QVERIFY2(server.start(HttpRecorder::expecting(u"admin"_qs, u"secret-pass-4"_qs), &why), qPrintable(why));

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    QUrl elsewhere(u"http://127.0.0.1/Control_Panel/manage_shutdown"_qs);
    elsewhere.setPort(server.port());
    elsewhere.setUserName(u"admin"_qs);
    elsewhere.setPassword(u"secret-pass-4"_qs);
    browser.Navigate(elsewhere);
    QTRY_COMPARE(completed.count(), 1);
    QVERIFY(pageText(browser).contains(u"As credenciais só são enviadas ao servidor local (localhost)"));
    QVERIFY(!pageHtml(browser).contains(u"secret-pass-4"));
    QCOMPARE(browser.pendingCount(), 0);
    QCOMPARE(server.requests().size(), 0);
}

void TestWebBrowser::redirects_data()
{
    QTest::addColumn<bool>("sameOrigin");
    QTest::newRow("to another host") << false;
    QTest::newRow("within the origin, without end") << true;
}

// 127.0.0.1 is another host name than localhost, though the same machine: the
// redirect is not followed, so the credentials do not go there. Within the
// origin a redirect is followed, a bounded number of times, to the same
// server with the same name and credentials.
void TestWebBrowser::redirects()
{
    QFETCH(bool, sameOrigin);
    HttpRecorder target;
    QString why;
    QVERIFY2(target.start(HttpRecorder::Options(), &why), qPrintable(why));
    HttpRecorder server;
    HttpRecorder::Options redirect = HttpRecorder::expecting(u"admin"_qs, u"secret-pass-5"_qs);
    redirect.mode = u"redirect"_qs;
    redirect.location = sameOrigin ? u"/Control_Panel/manage_shutdown?again"_qs
                                   : u"http://127.0.0.1:%1/Control_Panel/manage_shutdown"_qs.arg(target.port());
    QVERIFY2(server.start(redirect, &why), qPrintable(why));

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdownPage(u"admin"_qs, u"secret-pass-5"_qs, server.port()));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(target.requests().size(), 0);
    QVERIFY(pageText(browser).contains(u"O servidor mandou o pedido para outro endereço, que não foi seguido."));
    const auto requests = server.requests();
    QCOMPARE(requests.size(), sameOrigin ? 6 : 1);
    for (const QJsonObject &r : requests) {
        QCOMPARE(r[u"host"].toString(), u"localhost:%1"_qs.arg(server.port()));
        QVERIFY(r[u"credentials_ok"].toBool());
    }
    QCOMPARE(requests.last()[u"path"].toString(),
             sameOrigin ? u"/Control_Panel/manage_shutdown?again"_qs : u"/Control_Panel/manage_shutdown"_qs);
}

void TestWebBrowser::twoRequestsTwoPages_data()
{
    QTest::addColumn<QString>("at");
    QTest::newRow("the server on 127.0.0.1") << u"127.0.0.1"_qs;
    QTest::newRow("the server on [::1] only") << u"::1"_qs;
}

// Two requests in flight at once (the server holds its answers until both are
// there): two pages, two events.
void TestWebBrowser::twoRequestsTwoPages()
{
    QFETCH(QString, at);
    if (const QString off = HttpRecorder::ipv6LoopbackOff(); at == u"::1" && !off.isEmpty())
        QSKIP(qPrintable(off));
    HttpRecorder server;
    HttpRecorder::Options options = HttpRecorder::expecting(u"admin"_qs, u"secret"_qs);
    options.hold = 2;
    options.address = at;
    QString why;
    QVERIFY2(server.start(options, &why), qPrintable(why));

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    const QUrl address = shutdownPage(u"admin"_qs, u"secret"_qs, server.port());
    browser.Navigate(address);
    browser.Navigate(address);
    QCOMPARE(browser.pendingCount(), 2);
    QTRY_COMPARE(completed.count(), 2);
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(browser.pendingCount(), 0);
}

void TestWebBrowser::credentialsReachOnlyTheServer_data()
{
    QTest::addColumn<QString>("serverAt");   // where the server listens (none: nowhere)
    QTest::addColumn<QString>("listenerAt"); // another program on the same port (none: nothing)
    QTest::newRow("a listener on [::1], the server on 127.0.0.1") << u"127.0.0.1"_qs << u"::1"_qs;
    QTest::newRow("the server on [::1] only") << u"::1"_qs << QString();
    QTest::newRow("a listener on 127.0.0.2 only") << QString() << u"127.0.0.2"_qs;
}

// localhost is the loopback address the server listens on: 127.0.0.1, and ::1
// only where nothing listens on 127.0.0.1, whatever the name service says (a
// desktop's hosts file names ::1 first). Another program listening on the same
// port at another loopback address, as any account may, never gets the
// credentials, nor even a connection.
void TestWebBrowser::credentialsReachOnlyTheServer()
{
    QFETCH(QString, serverAt);
    QFETCH(QString, listenerAt);
    if (const QString off = HttpRecorder::ipv6LoopbackOff();
        (serverAt == u"::1" || listenerAt == u"::1") && !off.isEmpty())
        QSKIP(qPrintable(off));
    HttpRecorder server;
    HttpRecorder listener;
    HttpRecorder::Options serverOptions = HttpRecorder::expecting(u"admin"_qs, u"secret-pass-9"_qs);
    HttpRecorder::Options listenerOptions;
    QString why;
    int port = 0;
    if (!serverAt.isEmpty()) {
        serverOptions.address = serverAt;
        QVERIFY2(server.start(serverOptions, &why), qPrintable(why));
        port = server.port();
    }
    if (!listenerAt.isEmpty()) {
        listenerOptions.address = listenerAt;
        listenerOptions.port = port;
        QVERIFY2(listener.start(listenerOptions, &why), qPrintable(why));
        port = listener.port();
    }

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdownPage(u"admin"_qs, u"secret-pass-9"_qs, port));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(browser.pendingCount(), 0);
    QVERIFY(!pageHtml(browser).contains(u"secret-pass-9"));
    QVERIFY(!messages.join(u'\n').contains(u"secret-pass-9"));
    QCOMPARE(listener.requests().size(), 0);
    QCOMPARE(listener.closed().size(), 0); // not even connected to
    if (serverAt.isEmpty()) {
        QVERIFY2(pageText(browser).contains(u"Não foi possível conectar ao servidor em localhost:%1."_qs.arg(port)),
                 qPrintable(pageText(browser)));
        return;
    }
    QVERIFY2(pageText(browser).contains(u"Zope está parando."), qPrintable(pageText(browser)));
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0][u"host"].toString(), u"localhost:%1"_qs.arg(port));
    QVERIFY(requests[0][u"credentials_ok"].toBool());
}

// Each request carries exactly the credentials of its own address.
void TestWebBrowser::nothingKeptBetweenRequests()
{
    HttpRecorder server;
    QString why;
    QVERIFY2(server.start(HttpRecorder::expecting(u"admin"_qs, u"first"_qs), &why), qPrintable(why));
    const int port = server.port();

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdownPage(u"admin"_qs, u"first"_qs, port));
    QTRY_COMPARE(completed.count(), 1);
    QUrl bare(u"http://localhost/Control_Panel/manage_shutdown"_qs);
    bare.setPort(server.port());
    browser.Navigate(bare);
    QTRY_COMPARE(completed.count(), 2);
    browser.Navigate(shutdownPage(u"other"_qs, u"second"_qs, port));
    QTRY_COMPARE(completed.count(), 3);

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[0][u"authorization"].toString().toUtf8(), basic(u"admin"_qs, u"first"_qs));
    QVERIFY(requests[1][u"authorization"].isNull());
    QCOMPARE(requests[2][u"authorization"].toString().toUtf8(), basic(u"other"_qs, u"second"_qs));
    QVERIFY(pageText(browser).contains(u"O servidor recusou as credenciais (401)."));
}

void TestWebBrowser::answerBounded_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("lastShown");

    const QString cut = u"A resposta do servidor passou de 1 MiB e foi cortada"_qs;
    const qsizetype limit = TWebBrowser::kPageLimit;
    QTest::newRow("endless") << u"endless"_qs << QString() << QByteArray() << cut << false;
    // The cut takes only the final line break, so "LAST" is still there although the page says it
    // was cut.
    QTest::newRow("one byte over the bound") << u"page"_qs << u"text/plain"_qs << lines(limit + 1) << cut << true;
    // Here the end lies 4096 bytes past the bound, and "LAST" goes with it.
    QTest::newRow("well over the bound") << u"page"_qs << u"text/plain"_qs << lines(limit + 4096) << cut << false;
    QTest::newRow("exactly the bound") << u"page"_qs << u"text/plain"_qs << lines(limit) << QString() << true;
    // Within the page limit but too large to be formatted: nothing is cut, and the whole text must
    // still be there.
    QTest::newRow("large HTML") << u"page"_qs << u"text/html"_qs << "<p>" + lines(512 * 1024) + "</p>"
                                << u"grande demais para ser mostrada formatada"_qs << true;
    // Only 228 bytes, so it is the fourteen levels of nesting and not the size that must send it
    // to the plain view.
    QTest::newRow("tables nested deep") << u"page"_qs << u"text/html"_qs
                                        << QByteArray("<table><tr><td>x").repeated(14) + "LAST"
                                        << u"complexa demais para ser mostrada formatada"_qs << true;
    // The control for the row above: a table by itself must not cause the fallback.
    QTest::newRow("small table") << u"page"_qs << u"text/html"_qs
                                 << QByteArray("<table><tr><td>a</td><td>b</td></tr></table><p>LAST</p>") << QString()
                                 << true;
}

// Whatever the server sends, at most the bound is kept: the transfer is ended
// past it, the page says so, and a page too large or too intricate for the
// formatted view is shown as its text.
void TestWebBrowser::answerBounded()
{
    QFETCH(QString, mode);
    QFETCH(QString, type);
    QFETCH(QByteArray, body);
    QFETCH(QString, note);
    QFETCH(bool, lastShown);
    HttpRecorder server;
    HttpRecorder::Options options;
    options.mode = mode;
    if (!type.isEmpty())
        options.type = type;
    if (!body.isEmpty()) {
        options.bodyFile = server.filePath(u"body"_qs);
        QFile file(options.bodyFile);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(body) == body.size());
    }
    QString why;
    QVERIFY2(server.start(options, &why), qPrintable(why));

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdownPage(QString(), QString(), server.port()));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(browser.pendingCount(), 0);
    QTRY_VERIFY(!browser.isFilling());

    const QString text = pageText(browser);
    if (note.isEmpty()) {
        QVERIFY(!text.contains(u"cortada"));
        QVERIFY(!text.contains(u"mostrada formatada"));
    } else {
        QVERIFY2(text.section(u'\n', 0, 0).contains(note), qPrintable(text.left(200)));
    }
    QCOMPARE(text.contains(u"LAST"), lastShown);
    QVERIFY(text.size() < TWebBrowser::kPageLimit + TWebBrowser::kPageLimit / 100); // line breaks added
    if (note.startsWith(u"A resposta")) {
        QVERIFY(text.size() >= TWebBrowser::kPageLimit / 2);
        // The server saw the connection end, not the client wait for more.
        QTRY_COMPARE_WITH_TIMEOUT(server.closed().size(), 1, kRecorderTimeout);
    }
}

// A server that answers "200 OK" and then header lines without end: the head
// is bounded in lines and bytes, the connection closed there, and our page says
// why. What the server got out before the end is the bound and the socket
// buffers.
void TestWebBrowser::headersWithoutEnd()
{
    HttpRecorder server;
    HttpRecorder::Options options;
    options.mode = u"headers"_qs;
    options.interval = 0;
    QString why;
    QVERIFY2(server.start(options, &why), qPrintable(why));

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdownPage(u"admin"_qs, u"secret-pass-8"_qs, server.port()));
    // Well before the deadline, whose page would say something else.
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, kRecorderTimeout);
    QCOMPARE(browser.pendingCount(), 0);
    QVERIFY2(pageText(browser).contains(u"O cabeçalho da resposta do servidor em localhost:%1 passou de 100 linhas ou "
                                        u"64 KiB; a conexão foi fechada."_qs.arg(server.port())),
             qPrintable(pageText(browser)));
    QVERIFY(!pageHtml(browser).contains(u"secret-pass-8"));
    QTRY_COMPARE_WITH_TIMEOUT(server.closed().size(), 1, kRecorderTimeout);
    const qint64 sent = server.closed()[0][u"sent"].toInteger();
    QVERIFY2(sent < 16 * 1024 * 1024, qPrintable(QString::number(sent)));
}

void TestWebBrowser::deadlineEndsTheRequest_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("a byte at a time") << u"trickle"_qs;
    QTest::newRow("header lines, one at a time") << u"headers"_qs;
    QTest::newRow("nothing at all") << u"silent"_qs;
}

// However the server dribbles, the request ends at its deadline with a page,
// and the connection is closed then.
void TestWebBrowser::deadlineEndsTheRequest()
{
    QFETCH(QString, mode);
    HttpRecorder server;
    HttpRecorder::Options options;
    options.mode = mode;
    options.interval = 0.2;
    QString why;
    QVERIFY2(server.start(options, &why), qPrintable(why));

    TWebBrowser browser;
    browser.setDeadline(1500);
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdownPage(u"admin"_qs, u"secret-pass-6"_qs, server.port()));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(browser.pendingCount(), 0);
    QVERIFY2(pageText(browser).contains(u"O servidor em localhost:%1 não respondeu a tempo."_qs.arg(server.port())),
             qPrintable(pageText(browser)));
    QVERIFY(!pageHtml(browser).contains(u"secret-pass-6"));
    if (mode != u"silent") // the silent server never sees its connections end
        QTRY_COMPARE_WITH_TIMEOUT(server.closed().size(), 1, kRecorderTimeout);
}

// Every press sends its request, and at most kMaxInFlight stay open: the
// oldest is given up (its connection closed), without a page of its own.
void TestWebBrowser::inFlightBounded()
{
    HttpRecorder server;
    HttpRecorder::Options options;
    options.mode = u"trickle"_qs;
    options.interval = 0.2;
    QString why;
    QVERIFY2(server.start(options, &why), qPrintable(why));

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    const QUrl address = shutdownPage(u"admin"_qs, u"secret"_qs, server.port());
    const int presses = 3 * TWebBrowser::kMaxInFlight;
    for (int i = 1; i <= presses; ++i) {
        browser.Navigate(address);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), i, kRecorderTimeout);
        QVERIFY(browser.pendingCount() <= TWebBrowser::kMaxInFlight);
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.closed().size(), presses - TWebBrowser::kMaxInFlight, kRecorderTimeout);
    QCOMPARE(browser.pendingCount(), TWebBrowser::kMaxInFlight);
    QCOMPARE(completed.count(), 0);
}

void TestWebBrowser::onlyToThisMachine_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("sent");
    QTest::newRow("another machine by name") << u"example.org"_qs << false;
    QTest::newRow("another machine by address") << u"203.0.113.9"_qs << false;
    QTest::newRow("another machine, IPv6") << u"2001:db8::1"_qs << false;
    QTest::newRow("the loopback address") << u"127.0.0.1"_qs << true;
    QTest::newRow("IPv4 loopback written as IPv6") << u"::ffff:127.0.0.1"_qs << true;
}

// Without credentials a request may name the host as a loopback address; a
// host of another machine gets our page and nothing is sent, not even a name
// lookup's worth.
void TestWebBrowser::onlyToThisMachine()
{
    QFETCH(QString, host);
    QFETCH(bool, sent);
    HttpRecorder server;
    QString why;
    QVERIFY2(server.start(HttpRecorder::Options(), &why), qPrintable(why));

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    QUrl address(u"http://localhost/Control_Panel/manage_shutdown"_qs);
    address.setHost(host);
    address.setPort(server.port());
    browser.Navigate(address);
    QCOMPARE(completed.count(), 0);
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(browser.pendingCount(), 0);
    if (!sent) {
        QVERIFY2(pageText(browser).contains(
                     u"O endereço %1 não é deste computador; nada foi enviado ao servidor."_qs.arg(host)),
                 qPrintable(pageText(browser)));
        QCOMPARE(server.requests().size(), 0);
        return;
    }
    // Sent without credentials, which this server wants.
    QVERIFY2(pageText(browser).contains(u"O servidor recusou as credenciais (401)."), qPrintable(pageText(browser)));
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0][u"host"].toString(), address.authority());
}

// A server that takes the request and never answers does not hold the end up
// beyond the bound.
void TestWebBrowser::waitForPendingIsBounded()
{
    HttpRecorder server;
    HttpRecorder::Options options;
    options.mode = u"silent"_qs;
    QString why;
    QVERIFY2(server.start(options, &why), qPrintable(why));

    TWebBrowser browser;
    browser.Navigate(shutdownPage(QString(), QString(), server.port()));
    QCOMPARE(browser.pendingCount(), 1);
    browser.waitForPending(300);
    QCOMPARE(browser.pendingCount(), 1);
}

void TestWebBrowser::waitForPendingReturnsWhenAnswered()
{
    HttpRecorder server;
    QString why;
    QVERIFY2(server.start(HttpRecorder::Options(), &why), qPrintable(why));

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdownPage(QString(), QString(), server.port()));
    browser.Navigate(shutdownPage(QString(), QString(), HttpRecorder::freePort()));
    browser.waitForPending(60000);
    QCOMPARE(browser.pendingCount(), 0);
    QCOMPARE(completed.count(), 2);
    QCOMPARE(server.requests().size(), 1);
}

void TestWebBrowser::destroyedWithRequestInFlight()
{
    HttpRecorder server;
    HttpRecorder::Options options;
    options.mode = u"silent"_qs;
    QString why;
    QVERIFY2(server.start(options, &why), qPrintable(why));

    auto browser = std::make_unique<TWebBrowser>();
    QSignalSpy completed(browser.get(), &TWebBrowser::OnDocumentComplete);
    browser->Navigate(shutdownPage(QString(), QString(), server.port()));
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, kRecorderTimeout);
    browser.reset();
    QCOMPARE(completed.count(), 0);
}

// The viewer is a widget and needs a full QApplication, which the guiless main would not create.
QTEST_MAIN(TestWebBrowser)
#include "tst_web_browser.moc"
