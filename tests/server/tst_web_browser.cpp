// The page viewer against real HTTP servers on loopback.
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>
#include <memory>

#include "http_recorder.h"
#include "platform/web_browser.h"
#include "server/shutdown_address.h"

namespace {

// Sends requests from a TWebBrowser to HttpRecorder servers on loopback and compares what the
// server received with what the viewer then shows. A server is started first, because its port
// goes into the address given to Navigate. The answer arrives through the event loop and ends in
// OnDocumentComplete, so the tests wait on a signal spy before they read the page. While a test
// runs, Qt's messages go into a shared list, where a leaked password can be looked for.
QByteArray basic(const QString &user, const QString &password)
{
    return "Basic " + QByteArray(user.toUtf8() + ':' + password.toUtf8()).toBase64();
}

// The text as a user reads it, without markup. It relies on the viewer having a QTextBrowser among
// its children; findChild gives null without one.
QString pageText(TWebBrowser &browser)
{
    return browser.findChild<QTextBrowser *>()->toPlainText();
}

// The same page with its markup, so that a password inside a link or an attribute, which the plain
// text leaves out, is found too.
QString pageHtml(TWebBrowser &browser)
{
    return browser.findChild<QTextBrowser *>()->toHtml();
}

// At namespace scope because qInstallMessageHandler takes a plain function, which has no test
// object to reach a member through.
QStringList messages;
// Stores the text and does not pass it on, so messages raised during a test are not printed.
void collect(QtMsgType, const QMessageLogContext &, const QString &text)
{
    messages.append(text);
}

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
    void invalidAddressCompletesLater();
    void credentialsOnlyToLocalhost();
    void redirectToAnotherHostNotFollowed();
    void twoRequestsTwoPages();
    void nothingKeptBetweenRequests();
    void waitForPendingIsBounded();
    void waitForPendingReturnsWhenAnswered();
    void destroyedWithRequestInFlight();

private:
    // The handler that init() displaced, kept so that cleanup() can put it back.
    QtMessageHandler previous_ = nullptr;
};

// Runs before each test and each data row. The list is emptied first, or a message from an earlier
// row could fail a later one.
void TestWebBrowser::init()
{
    messages.clear();
    previous_ = qInstallMessageHandler(collect);
}

void TestWebBrowser::cleanup()
{
    qInstallMessageHandler(previous_);
}

void TestWebBrowser::credentialsGoAsHeader_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << u"admin"_qs << u"s3cr3t-plain"_qs;
    // The texts must reach the header as typed: "%41" stays three characters and does not become
    // "A", and the colon in the user name is not escaped.
    QTest::newRow("reserved characters") << u"ad@m:in/#"_qs << u"p@ss:w/o#r?d%41 x"_qs;
    // The euro sign does not exist in Latin-1, so this row passes only if the credentials are
    // turned into UTF-8 before the Base64 step.
    QTest::newRow("non-ASCII") << u"usuário"_qs << u"senhação€"_qs;
    QTest::newRow("empty password") << u"admin"_qs << QString();
    // The header is expected here as well: Base64 of the lone colon, "Basic Og==".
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
    browser.Navigate(shutdown_address::build(user, password, QString::number(server.port())));
    QTRY_COMPARE(completed.count(), 1);

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0][u"path"].toString(), u"/Control_Panel/manage_shutdown"_qs);
    QCOMPARE(requests[0][u"authorization"].toString().toUtf8(), basic(user, password));
    QVERIFY(requests[0][u"credentials_ok"].toBool());

    // The spy keeps the arguments of each signal: the first is the viewer itself, the third the
    // address of the page.
    QCOMPARE(completed[0][0].value<QObject *>(), &browser);
    const QUrl url = completed[0][2].toUrl();
    QCOMPARE(url.host(), u"localhost"_qs);
    QCOMPARE(url.path(), u"/Control_Panel/manage_shutdown"_qs);
    // The address handed to listeners has lost its credentials, though the one given to Navigate
    // had them.
    QVERIFY(url.userInfo().isEmpty());
    QVERIFY(pageText(browser).contains(u"Zope está parando."));
    QCOMPARE(browser.PendingCount(), 0);
    // Every string contains the empty string, so without this condition the rows with no password
    // would fail.
    if (!password.isEmpty())
        QVERIFY(!messages.join(u'\n').contains(password));
}

void TestWebBrowser::failuresCompleteWithOurPage_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wrong credentials") << true << u"wrong-pass-1"_qs << u"O servidor recusou as credenciais (401)."_qs;
    // The %1 is filled with the port at the comparison, since the port is known only when the test
    // runs. The row above has no %1 and is compared as it stands.
    QTest::newRow("nothing listening") << false << u"secret-pass-2"_qs << u"Não foi possível conectar ao servidor em localhost:%1."_qs;
}

// The page of ours says what went wrong, the event comes all the same, and
// neither the page nor any message shows the password.
void TestWebBrowser::failuresCompleteWithOurPage()
{
    QFETCH(bool, listening);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    HttpRecorder server;
    // Used as it is when nothing is to listen, which makes the connection fail; otherwise the
    // recorder's own port replaces it.
    int port = HttpRecorder::freePort();
    if (listening) {
        QString why;
        QVERIFY2(server.start(HttpRecorder::expecting(u"admin"_qs, u"right-pass"_qs), &why), qPrintable(why));
        port = server.port();
    }

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdown_address::build(u"admin"_qs, password, QString::number(port)));
    QTRY_COMPARE(completed.count(), 1);

    QVERIFY2(pageText(browser).contains(expected.arg(port)), qPrintable(pageText(browser)));
    QVERIFY(!pageHtml(browser).contains(password));
    // User info in an address starts like this, so a page that quoted the full address is caught
    // even if the password in it were escaped.
    QVERIFY(!pageHtml(browser).contains(u"admin:"));
    QVERIFY(!messages.join(u'\n').contains(password));
    QVERIFY(completed[0][2].toUrl().userInfo().isEmpty());
    if (listening) {
        QCOMPARE(server.requests().size(), 1); // asked once; the refusal is not answered with a retry
        QVERIFY(!server.requests()[0][u"credentials_ok"].toBool());
    }
}

// A port that is not a port: nothing is sent, our page is shown and the event
// comes after Navigate has returned, as for any page.
void TestWebBrowser::invalidAddressCompletesLater()
{
    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdown_address::build(u"admin"_qs, u"secret-pass-3"_qs, u"-"_qs));
    // The spy counts a signal the moment it is raised, so zero here shows that Navigate did not
    // raise it before returning.
    QCOMPARE(completed.count(), 0);
    // Nothing was sent, so nothing is pending, although the event is still to come. PendingCount
    // counts requests and not outstanding events.
    QCOMPARE(browser.PendingCount(), 0);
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
    // Put together by hand, because shutdown_address::build gives localhost as the host. The port
    // is that of a running server, so a request sent by mistake would be recorded.
    QUrl elsewhere(u"http://127.0.0.1/Control_Panel/manage_shutdown"_qs);
    elsewhere.setPort(server.port());
    elsewhere.setUserName(u"admin"_qs);
    elsewhere.setPassword(u"secret-pass-4"_qs);
    browser.Navigate(elsewhere);
    QTRY_COMPARE(completed.count(), 1);
    QVERIFY(pageText(browser).contains(u"As credenciais só são enviadas ao servidor local (localhost)"));
    QVERIFY(!pageHtml(browser).contains(u"secret-pass-4"));
    QCOMPARE(browser.PendingCount(), 0);
    // An empty record shows that the refusal came before any request, and not merely that the
    // credentials were left out of one.
    QCOMPARE(server.requests().size(), 0);
}

// 127.0.0.1 is another host name than localhost, though the same machine: the
// redirect is not followed, so the credentials do not go there.
void TestWebBrowser::redirectToAnotherHostNotFollowed()
{
    // Started before the redirecting server, whose Location needs this port. It really listens, so
    // a followed redirect would show up in its record.
    HttpRecorder target;
    QString why;
    QVERIFY2(target.start(HttpRecorder::Options(), &why), qPrintable(why));
    HttpRecorder server;
    HttpRecorder::Options redirect = HttpRecorder::expecting(u"admin"_qs, u"secret-pass-5"_qs);
    redirect.mode = u"redirect"_qs;
    redirect.location = u"http://127.0.0.1:%1/Control_Panel/manage_shutdown"_qs.arg(target.port());
    QVERIFY2(server.start(redirect, &why), qPrintable(why));

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdown_address::build(u"admin"_qs, u"secret-pass-5"_qs, QString::number(server.port())));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(target.requests().size(), 0);
    QVERIFY(pageText(browser).contains(u"O servidor mandou o pedido para outro endereço, que não foi seguido."));
}

// Two requests in flight at once (the server holds its answers until both are
// there): two pages, two events.
void TestWebBrowser::twoRequestsTwoPages()
{
    HttpRecorder server;
    HttpRecorder::Options options = HttpRecorder::expecting(u"admin"_qs, u"secret"_qs);
    // If the viewer dropped the first request or kept the second back until the first was done,
    // the server would wait for ever and the second event would not come.
    options.hold = 2;
    QString why;
    QVERIFY2(server.start(options, &why), qPrintable(why));

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    const QUrl address = shutdown_address::build(u"admin"_qs, u"secret"_qs, QString::number(server.port()));
    browser.Navigate(address);
    browser.Navigate(address);
    QCOMPARE(browser.PendingCount(), 2);
    QTRY_COMPARE(completed.count(), 2);
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(browser.PendingCount(), 0);
}

// Each request carries exactly the credentials of its own address.
void TestWebBrowser::nothingKeptBetweenRequests()
{
    HttpRecorder server;
    QString why;
    QVERIFY2(server.start(HttpRecorder::expecting(u"admin"_qs, u"first"_qs), &why), qPrintable(why));
    const QString port = QString::number(server.port());

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdown_address::build(u"admin"_qs, u"first"_qs, port));
    QTRY_COMPARE(completed.count(), 1);
    // The same server and path without user info, straight after a login that was accepted: the
    // moment when cached credentials would be sent again.
    QUrl bare(u"http://localhost/Control_Panel/manage_shutdown"_qs);
    bare.setPort(server.port());
    browser.Navigate(bare);
    QTRY_COMPARE(completed.count(), 2);
    browser.Navigate(shutdown_address::build(u"other"_qs, u"second"_qs, port));
    QTRY_COMPARE(completed.count(), 3);

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[0][u"authorization"].toString().toUtf8(), basic(u"admin"_qs, u"first"_qs));
    // True only for a JSON null, which stands for a request without the header; an empty header
    // text would fail.
    QVERIFY(requests[1][u"authorization"].isNull());
    QCOMPARE(requests[2][u"authorization"].toString().toUtf8(), basic(u"other"_qs, u"second"_qs));
    // The recorder accepts only admin with "first", so the third request is refused and its page
    // is the last one shown.
    QVERIFY(pageText(browser).contains(u"O servidor recusou as credenciais (401)."));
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
    browser.Navigate(shutdown_address::build(QString(), QString(), QString::number(server.port())));
    QCOMPARE(browser.PendingCount(), 1);
    browser.WaitForPending(300);
    // Giving up the wait does not cancel the request: it still counts as pending after the 300 ms.
    QCOMPARE(browser.PendingCount(), 1);
}

void TestWebBrowser::waitForPendingReturnsWhenAnswered()
{
    HttpRecorder server;
    QString why;
    QVERIFY2(server.start(HttpRecorder::Options(), &why), qPrintable(why));

    TWebBrowser browser;
    QSignalSpy completed(&browser, &TWebBrowser::OnDocumentComplete);
    browser.Navigate(shutdown_address::build(QString(), QString(), QString::number(server.port())));
    // Nothing listens on this port, so one request ends with an answer and the other with a failed
    // connection. Both have to bring the count down.
    browser.Navigate(shutdown_address::build(QString(), QString(), QString::number(HttpRecorder::freePort())));
    browser.WaitForPending(60000);
    QCOMPARE(browser.PendingCount(), 0);
    // Compared at once and not with QTRY_COMPARE: both events must have been raised by the time
    // WaitForPending returns.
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
    browser->Navigate(shutdown_address::build(QString(), QString(), QString::number(server.port())));
    // Waits until the server has the request; otherwise the viewer could be destroyed before
    // anything was on its way.
    QTRY_COMPARE(server.requests().size(), 1);
    // The viewer is held by pointer so that it can go at this exact point, while the spy lives on
    // and can still be read.
    browser.reset();
    QCOMPARE(completed.count(), 0);
}

// The viewer is a widget, so a full QApplication is needed and not just a core one.
QTEST_MAIN(TestWebBrowser)
#include "tst_web_browser.moc"
