// The first run as an operator sees it: the demo configuration stored by the run
// command, "Iniciar" starting the demo server with its lines in the log, "Parar"
// stopping it and the program back in Stopped.
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <memory>

#include "app/principal.h"
#include "platform/web_browser/web_browser.h"
#include "platform/widgets/rich_edit.h"
#include "tests/common/patience.h"

namespace {

const QString kScript = QStringLiteral(QUINTREL_SOURCE_DIR "/tools/demo-config.sh");
const QString kServer = QStringLiteral(QUINTREL_SOURCE_DIR "/tools/demo-server/quintrel-demo-server.py");

// Tries a real connection on the loopback address. It gives false when refused or after two
// seconds, and the socket closes on return.
bool listening(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    return s.waitForConnected(2000);
}

// Asks a demo server left behind by a failed check to end, as "Parar" would.
void shutDown(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(2000))
        return;
    // The credentials are the script's defaults, which hold because init() unsets the two
    // variables that could change them. toBase64() applies to "admin:demo" alone, and the empty
    // line at the end completes the request.
    s.write("GET /Control_Panel/manage_shutdown HTTP/1.1\r\nHost: localhost\r\n"
            "Authorization: Basic " +
            QByteArray("admin:demo").toBase64() + "\r\nConnection: close\r\n\r\n");
    // write() just queues the data; waiting here sends it without an event loop. The next wait
    // gives the server up to five seconds to close the connection.
    s.waitForBytesWritten(2000);
    s.waitForDisconnected(5000);
}

// ConsoleLines() may give null, which counts as text not found.
bool consoleHas(TForm1 *form, const QByteArray &text)
{
    const TConsoleLinesPtr lines = form->DosCommand1->ConsoleLines();
    for (qsizetype i = 0; lines && i < lines->Count(); ++i)
        if ((*lines)[i].contains(text))
            return true;
    return false;
}

} // namespace

class tst_DemoCycle final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void startLiveLogStop();

private:
    // The state is read from the two buttons as an operator sees them. Both enabled or both
    // disabled is neither stopped nor running, so a half-done change fails either check.
    bool isStopped() const { return form_->Button6->isEnabled() && !form_->Button7->isEnabled(); }
    bool isRunning() const { return !form_->Button6->isEnabled() && form_->Button7->isEnabled(); }

    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<TForm1> form_;
    // Zero until the test has read the port from the form, so cleanup() after an early failure
    // contacts no server.
    quint16 port_ = 0;
};

void tst_DemoCycle::init()
{
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    qputenv("XDG_CONFIG_HOME", home_->filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_STATE_HOME", home_->filePath(QStringLiteral("state")).toLocal8Bit());
    qunsetenv("QUINTREL_DEMO_USER");
    qunsetenv("QUINTREL_DEMO_PASSWORD");
    // Any free ports, not the usual demo ones: another run of the suite on the
    // machine may take those at the same moment.
    qputenv("QUINTREL_DEMO_PORTS", "0 0 0");
}

void tst_DemoCycle::cleanup()
{
    // Runs after a failed check too. The window goes first, then a server that still answers is
    // asked to end, and the temporary folder is removed last because both may have been using it.
    if (form_) {
        form_->destroyWindow();
        form_.reset();
    }
    Form1 = nullptr;
    if (port_ && listening(port_))
        shutDown(port_);
    port_ = 0;
    home_.reset();
}

void tst_DemoCycle::startLiveLogStop()
{
    // The run command's first step, on a machine with no settings.
    QProcess config;
    config.setProcessChannelMode(QProcess::MergedChannels);
    config.start(kScript, {});
    QVERIFY(config.waitForFinished(60000));
    QCOMPARE(config.exitCode(), 0);
    QVERIFY(config.readAll().contains("a demo configuration is now in"));

    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get(), patience::kWait));
    // The first activation loaded it.
    QCOMPARE(QFileInfo(form_->Edit2->text()).canonicalFilePath(), QFileInfo(kServer).canonicalFilePath());
    bool ok = false;
    port_ = form_->Edit4->text().toUShort(&ok);
    QVERIFY(ok);
    QVERIFY(isStopped());

    QTest::mouseClick(form_->Button6, Qt::LeftButton);
    QVERIFY(isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(consoleHas(form_.get(), "Ready to handle requests"), 30000);
    // The log view shows the server's lines as they come.
    QTRY_COMPARE(form_->RichEdit1->lineCount(), form_->DosCommand1->ConsoleLines()->Count());
    form_->RichEdit1->selectAll();
    const QString shown = form_->RichEdit1->selectedText();
    QVERIFY2(shown.contains(u"Quintrel demo server") && shown.contains(u"NOT Zope"), qPrintable(shown));
    QVERIFY(shown.contains(u"HTTP server on 127.0.0.1 port " + form_->Edit4->text()));
    QVERIFY(listening(port_));

    QSignalSpy terminated(form_->DosCommand1, &TDosCommand::OnTerminated);
    QTest::mouseClick(form_->Button7, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        form_->WebBrowser1->findChild<QTextBrowser *>()->toPlainText().contains(u"Shutdown in progress"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(terminated.count(), 1, 20000);
    QVERIFY(isStopped());
    QVERIFY(consoleHas(form_.get(), "Shutdown complete"));
    QVERIFY(!listening(port_));
}

QTEST_MAIN(tst_DemoCycle)
#include "tst_demo_cycle.moc"
