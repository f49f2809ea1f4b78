// "Parar", "Fechar" and the window's end, in the window, against real HTTP
// servers on loopback: the stand-in server launched by "Iniciar", and the
// recording server.
#include <QApplication>
#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QWidget>
#include <memory>

#include "app/principal.h"
#include "app/server_state.h"
#include "platform/web_browser/web_browser.h"
#include "platform/widgets/rich_edit.h"
#include "tests/common/http_recorder.h"
#include "tests/common/patience.h"
#include "tests/common/standin.h"

namespace {

QByteArray basic(const QString &user, const QString &password)
{
    return "Basic " + QByteArray(user.toUtf8() + ':' + password.toUtf8()).toBase64();
}

QStringList messages;
void collect(QtMsgType, const QMessageLogContext &, const QString &text) { messages.append(text); }

} // namespace

class TestShutdown final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void pararStopsTheStandinServer();
    void lineAfterThePageBringsTheLogBack();
    void pararTwiceTwoRequestsTwoPages();
    void failuresStopToo_data();
    void failuresStopToo();
    void fecharSendsTwoRequests();
    void endSendsOneRequest();
    void passwordShownNowhere();

private:
    // The window shown and activated (its first activation loads the settings
    // from the empty store), then the fields set as a user would leave them.
    void makeForm(const QString &user, const QString &password, const QString &port);
    bool isStopped() const { return form_->Button6->isEnabled() && !form_->Button7->isEnabled(); }
    bool isRunning() const { return !form_->Button6->isEnabled() && form_->Button7->isEnabled(); }
    QString page() const { return form_->WebBrowser1->findChild<QTextBrowser *>()->toPlainText(); }
    QString pageHtml() const { return form_->WebBrowser1->findChild<QTextBrowser *>()->toHtml(); }
    // Launches the stand-in server with "Iniciar" and waits until it listens.
    bool launchStandin(const QString &port);

    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<TForm1> form_;
    QtMessageHandler previous_ = nullptr;
};

void TestShutdown::init()
{
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    qputenv("XDG_CONFIG_HOME", home_->filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_STATE_HOME", home_->filePath(QStringLiteral("state")).toLocal8Bit());
    messages.clear();
    previous_ = qInstallMessageHandler(collect);
}

void TestShutdown::cleanup()
{
    if (form_) {
        form_->destroyWindow();
        form_.reset();
    }
    Form1 = nullptr;
    qInstallMessageHandler(previous_);
    for (const char *name : {"STANDIN_USER", "STANDIN_PASSWORD", "STANDIN_REQUEST_LOG", "STANDIN_EXIT_FILE"})
        qunsetenv(name);
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
    home_.reset();
}

void TestShutdown::makeForm(const QString &user, const QString &password, const QString &port)
{
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get(), patience::kWait));
    form_->Edit1->setText(user);
    form_->Edit7->setText(password);
    form_->Edit4->setText(port);
    form_->Edit5->setText(QStringLiteral("-"));
    form_->Edit6->setText(QStringLiteral("-"));
}

bool TestShutdown::launchStandin(const QString &port)
{
    form_->Edit3->setText(standin::interpreter());
    form_->Edit2->setText(standin::script());
    QTest::mouseClick(form_->Button6, Qt::LeftButton);
    // The server listens before it prints its banner; its line about HTTP, in
    // the view, is the sign.
    const auto listening = [this, port] {
        const TConsoleLinesPtr lines = form_->DosCommand1->ConsoleLines();
        for (qsizetype i = 0; lines && i < lines->Count(); ++i)
            if ((*lines)[i].contains(QByteArray("HTTP on 127.0.0.1:" + port.toLatin1())))
                return form_->RichEdit1->lineCount() > i;
        return false;
    };
    return QTest::qWaitFor(listening, 30000);
}

// The shutdown page loads: at that moment the log view is empty and the program
// is Stopped; the one request had the shutdown path and the credentials.
void TestShutdown::pararStopsTheStandinServer()
{
    const QString log = home_->filePath(QStringLiteral("requests.jsonl"));
    qputenv("STANDIN_USER", "zope-admin");
    // In the local encoding, which is what the Windows environment takes.
    qputenv("STANDIN_PASSWORD", u"p@ss:wörd/#"_qs.toLocal8Bit());
    qputenv("STANDIN_REQUEST_LOG", log.toLocal8Bit());
    const QString port = QString::number(HttpRecorder::freePort());
    makeForm(u"zope-admin"_qs, u"p@ss:wörd/#"_qs, port);
    QVERIFY(launchStandin(port));
    QVERIFY(isRunning());
    QVERIFY(form_->RichEdit1->lineCount() > 0);

    qsizetype linesAtPage = -1;
    bool stoppedAtPage = false;
    // Connected after the window's own handler, so it sees what the handler
    // left; the context ends the connection with this test.
    QObject scope;
    connect(form_->WebBrowser1, &TWebBrowser::OnDocumentComplete, &scope, [&] {
        linesAtPage = form_->RichEdit1->lineCount();
        stoppedAtPage = isStopped();
    });
    QSignalSpy terminated(form_->DosCommand1, &TDosCommand::OnTerminated);
    QTest::mouseClick(form_->Button7, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(linesAtPage >= 0, 20000);
    QCOMPARE(linesAtPage, 0);
    QVERIFY(stoppedAtPage);
    QVERIFY(page().contains(u"Zope is shutting down"));
    QTRY_COMPARE_WITH_TIMEOUT(terminated.count(), 1, 20000); // the server ended after answering
    QVERIFY(isStopped());

    QFile requests(log);
    QVERIFY(requests.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = requests.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    const QJsonObject request = QJsonDocument::fromJson(lines[0]).object();
    QCOMPARE(request[u"method"].toString(), u"GET"_qs);
    QCOMPARE(request[u"path"].toString(), u"/Control_Panel/manage_shutdown"_qs);
    QCOMPARE(request[u"authorization"].toString().toUtf8(), basic(u"zope-admin"_qs, u"p@ss:wörd/#"_qs));
    QCOMPARE(request[u"status"].toInt(), 200);
}

// The server refuses the credentials and goes on: the refusal completes, the
// program is Stopped with an empty view, and the server's next lines bring the
// whole log of the run back.
void TestShutdown::lineAfterThePageBringsTheLogBack()
{
    const QString exitFile = home_->filePath(QStringLiteral("exit-now"));
    qputenv("STANDIN_EXIT_FILE", exitFile.toLocal8Bit());
    const QString port = QString::number(HttpRecorder::freePort());
    makeForm(u"admin"_qs, u"not-the-password"_qs, port);
    QVERIFY(launchStandin(port));
    const qsizetype before = form_->RichEdit1->lineCount();
    QVERIFY(before > 0);

    QSignalSpy completed(form_->WebBrowser1, &TWebBrowser::OnDocumentComplete);
    QTest::mouseClick(form_->Button7, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 20000);
    QVERIFY(isStopped());
    QCOMPARE(form_->RichEdit1->lineCount(), 0);
    QVERIFY(page().contains(u"O servidor recusou as credenciais (401)."));

    QSignalSpy terminated(form_->DosCommand1, &TDosCommand::OnTerminated);
    QFile trigger(exitFile);
    QVERIFY(trigger.open(QIODevice::WriteOnly)); // the server says "bye" and ends
    trigger.close();
    QTRY_COMPARE_WITH_TIMEOUT(terminated.count(), 1, 20000);
    const TConsoleLinesPtr lines = form_->DosCommand1->ConsoleLines();
    QCOMPARE(form_->RichEdit1->lineCount(), lines->Count());
    QVERIFY(lines->Count() > before);
    form_->RichEdit1->selectAll();
    const QString shown = form_->RichEdit1->selectedText();
    QVERIFY(shown.startsWith(u"Zope stand-in starting"));
    QVERIFY(shown.contains(u"bye"));
}

// Two presses before an answer: two requests, each with the fields as they
// were at its press, and two completed pages.
void TestShutdown::pararTwiceTwoRequestsTwoPages()
{
    HttpRecorder server;
    HttpRecorder::Options options = HttpRecorder::expecting(u"admin"_qs, u"second"_qs);
    options.hold = 2;
    QString why;
    QVERIFY2(server.start(options, &why), qPrintable(why));
    makeForm(u"admin"_qs, u"first"_qs, QString::number(server.port()));
    server_state::enterRunning(*form_);

    QSignalSpy completed(form_->WebBrowser1, &TWebBrowser::OnDocumentComplete);
    QTest::mouseClick(form_->Button7, Qt::LeftButton);
    QVERIFY(isRunning());                // nothing changes until a page completes
    form_->Edit7->setText(u"second"_qs); // an edit that was not saved
    QTest::mouseClick(form_->Button7, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 2, 20000);
    QVERIFY(isStopped());

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QSet<QByteArray> headers;
    for (const QJsonObject &r : requests) {
        QCOMPARE(r[u"path"].toString(), u"/Control_Panel/manage_shutdown"_qs);
        headers.insert(r[u"authorization"].toString().toUtf8());
    }
    QCOMPARE(headers, (QSet<QByteArray>{basic(u"admin"_qs, u"first"_qs), basic(u"admin"_qs, u"second"_qs)}));
}

void TestShutdown::failuresStopToo_data()
{
    QTest::addColumn<QString>("serverPassword"); // empty: nothing listens
    QTest::addColumn<QString>("port");           // empty: the recorder's or a free port
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("mode");
    const QString answer = u"answer"_qs;
    QTest::newRow("wrong credentials") << u"right"_qs << QString() << u"O servidor recusou as credenciais (401)."_qs
                                       << answer;
    QTest::newRow("nothing listening") << QString() << QString()
                                       << u"Não foi possível conectar ao servidor em localhost:"_qs << answer;
    QTest::newRow("port -") << QString() << u"-"_qs
                            << u"O endereço do pedido não é válido; nada foi enviado ao servidor."_qs << answer;
    QTest::newRow("port 70000") << QString() << u"70000"_qs
                                << u"O endereço do pedido não é válido; nada foi enviado ao servidor."_qs << answer;
    QTest::newRow("answer dribbled past the deadline")
        << u"right"_qs << QString() << u"não respondeu a tempo."_qs << u"trickle"_qs;
    QTest::newRow("answer without end") << u"right"_qs << QString() << u"passou de 1 MiB e foi cortada"_qs
                                        << u"endless"_qs;
}

// Whatever page completes, ours included, the view is emptied and the program
// is Stopped.
void TestShutdown::failuresStopToo()
{
    QFETCH(QString, serverPassword);
    QFETCH(QString, port);
    QFETCH(QString, expected);
    QFETCH(QString, mode);
    HttpRecorder server;
    if (!serverPassword.isEmpty()) {
        HttpRecorder::Options options = HttpRecorder::expecting(u"admin"_qs, serverPassword);
        options.mode = mode;
        options.interval = 0.2;
        QString why;
        QVERIFY2(server.start(options, &why), qPrintable(why));
    }
    if (port.isEmpty())
        port = QString::number(serverPassword.isEmpty() ? HttpRecorder::freePort() : server.port());
    makeForm(u"admin"_qs, u"wrong"_qs, port);
    form_->WebBrowser1->setDeadline(2000);
    server_state::enterRunning(*form_);

    QSignalSpy completed(form_->WebBrowser1, &TWebBrowser::OnDocumentComplete);
    QTest::mouseClick(form_->Button7, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 20000);
    QVERIFY(isStopped());
    QCOMPARE(form_->RichEdit1->lineCount(), 0);
    QVERIFY2(page().contains(expected), qPrintable(page()));
    if (!serverPassword.isEmpty())
        QCOMPARE(server.requests().size(), 1);
}

// "Fechar" in Stopped: one request from the button, the window closes, and its
// end sends the second; both are answered before the end returns.
void TestShutdown::fecharSendsTwoRequests()
{
    HttpRecorder server;
    QString why;
    QVERIFY2(server.start(HttpRecorder::expecting(u"admin"_qs, u"secret"_qs), &why), qPrintable(why));
    makeForm(u"admin"_qs, u"secret"_qs, QString::number(server.port()));
    QVERIFY(isStopped());

    QTest::mouseClick(form_->Button8, Qt::LeftButton);
    QVERIFY(!form_->isVisible());
    form_->destroyWindow();
    QCOMPARE(form_->WebBrowser1->pendingCount(), 0);
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 2);
    for (const QJsonObject &r : requests)
        QCOMPARE(r[u"authorization"].toString().toUtf8(), basic(u"admin"_qs, u"secret"_qs));
    form_.reset();
}

// The end alone (the close box, the system menu): one request, answered
// before the end returns.
void TestShutdown::endSendsOneRequest()
{
    HttpRecorder server;
    QString why;
    QVERIFY2(server.start(HttpRecorder::Options(), &why), qPrintable(why));
    makeForm(QString(), QString(), QString::number(server.port()));
    form_->close();
    QCOMPARE(server.requests().size(), 0);
    form_->destroyWindow();
    QCOMPARE(form_->WebBrowser1->pendingCount(), 0);
    QCOMPARE(server.requests().size(), 1);
    form_.reset();
}

// Neither our pages, nor the window's texts, nor any message, nor any file
// the program writes shows the password, on every kind of completion.
void TestShutdown::passwordShownNowhere()
{
    const QString password = u"Zq7-senha-única"_qs;
    HttpRecorder refusing;
    QString why;
    QVERIFY2(refusing.start(HttpRecorder::expecting(u"admin"_qs, u"other"_qs), &why), qPrintable(why));
    makeForm(u"admin"_qs, password, QString());

    QSignalSpy completed(form_->WebBrowser1, &TWebBrowser::OnDocumentComplete);
    const QStringList ports{QString::number(refusing.port()), QString::number(HttpRecorder::freePort()), u"-"_qs};
    QStringList seen;
    for (const QString &port : ports) {
        form_->Edit4->setText(port);
        server_state::enterRunning(*form_);
        const int before = int(completed.count());
        QTest::mouseClick(form_->Button7, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(int(completed.count()), before + 1, 20000);
        seen << pageHtml() << completed.last()[2].toUrl().toString();
    }
    for (QWidget *w : form_->findChildren<QWidget *>()) {
        if (auto *e = qobject_cast<QLineEdit *>(w))
            seen << e->displayText();
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            seen << b->text();
        seen << w->windowTitle() << w->toolTip() << w->statusTip() << w->accessibleName();
    }
    seen << messages;
    QVERIFY(!seen.join(u'\n').contains(password));
    QVERIFY(!seen.join(u'\n').contains(QString::fromLatin1(QUrl::toPercentEncoding(password))));

    form_->destroyWindow();
    form_.reset();
    QDirIterator files(home_->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        QVERIFY2(!data.contains(password.toUtf8()), qPrintable(f.fileName()));
    }
}

QTEST_MAIN(TestShutdown)
#include "tst_shutdown.moc"
