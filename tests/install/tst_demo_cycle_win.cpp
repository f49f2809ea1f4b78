// The demo of the Windows build as a new user meets it: quintrel-demo-server.exe
// --demo-config stores the demo configuration only where no settings are, in
// the settings key the window loads, the password sealed; then in the window
// "Iniciar" runs the demo server as the interpreter, its lines come under
// "Log/Erros", a shutdown request with wrong credentials is refused and the
// server runs on, and "Parar" with the right ones ends it.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTextBrowser>
#include <array>
#include <memory>

#include "app/principal.h"
#include "platform/web_browser/web_browser.h"
#include "platform/widgets/rich_edit.h"
#include "settings/settings_io.h"
#include "tests/common/other_program.h"

namespace other = other_program;

namespace {

const QString kKey = QString::fromUtf16(settings_io::kKeyPath);

QString server()
{
    return QDir::toNativeSeparators(QFileInfo(QStringLiteral(QUINTREL_DEMO_SERVER)).absoluteFilePath());
}

QString name(std::size_t i) { return QString::fromUtf16(settings_io::kValueNames[i]); }

// Runs the demo server's configuration mode, as run-windows does; its console output.
QString storeDemoConfig(const QStringList &env = {})
{
    QProcess p;
    QStringList all = QProcess::systemEnvironment();
    all.removeIf([](const QString &v) { return v.startsWith(QLatin1String("QUINTREL_DEMO_"), Qt::CaseInsensitive); });
    p.setEnvironment(all + env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(server(), {QStringLiteral("--demo-config")});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qWarning("--demo-config failed: %s", p.readAll().constData());
    return QString::fromUtf8(p.readAll());
}

// The stored settings as the window loads them.
std::array<QString, 7> load()
{
    std::array<std::unique_ptr<QLineEdit>, 7> edits;
    settings_io::Fields fields{};
    for (std::size_t i = 0; i < edits.size(); ++i) {
        edits[i] = std::make_unique<QLineEdit>();
        fields[i] = edits[i].get();
    }
    settings_io::load(fields);
    std::array<QString, 7> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = fields[i]->text();
    return texts;
}

QString stored(std::size_t i)
{
    const other::Value v = other::query(kKey, name(i), false);
    return v.status == other::kOk ? QString::fromUtf16(reinterpret_cast<const char16_t *>(v.data.constData()))
                                  : QString();
}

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
    s.write("GET /Control_Panel/manage_shutdown HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic " +
            QByteArray("admin:demo").toBase64() + "\r\nConnection: close\r\n\r\n");
    // Answered, it ends once the connection is let go.
    s.waitForReadyRead(5000);
}

bool consoleHas(TForm1 *form, const QByteArray &text)
{
    const TConsoleLinesPtr lines = form->DosCommand1->ConsoleLines();
    for (qsizetype i = 0; lines && i < lines->Count(); ++i)
        if ((*lines)[i].contains(text))
            return true;
    return false;
}

// What is in the settings key before the configuration mode runs.
enum class Before { Nothing, Settings, PasswordOnly };

} // namespace

Q_DECLARE_METATYPE(Before)

class tst_DemoCycleWin final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { other::removeKey(kKey); }
    void cleanup();
    void storesOnlyWhereNothingIs_data();
    void storesOnlyWhereNothingIs();
    void startLiveLogRefuseStop_data();
    void startLiveLogRefuseStop();

private:
    bool isStopped() const { return form_->Button6->isEnabled() && !form_->Button7->isEnabled(); }
    bool isRunning() const { return !form_->Button6->isEnabled() && form_->Button7->isEnabled(); }
    QString page() const { return form_->WebBrowser1->findChild<QTextBrowser *>()->toPlainText(); }

    std::unique_ptr<TForm1> form_;
    quint16 port_ = 0;
};

void tst_DemoCycleWin::cleanup()
{
    if (form_) {
        form_->destroyWindow();
        form_.reset();
    }
    Form1 = nullptr;
    if (port_ && listening(port_))
        shutDown(port_);
    port_ = 0;
    other::removeKey(kKey);
}

void tst_DemoCycleWin::storesOnlyWhereNothingIs_data()
{
    QTest::addColumn<Before>("before");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    QTest::newRow("no settings yet") << Before::Nothing << QStringList() << u"admin"_qs << u"demo"_qs;
    QTest::newRow("demo credentials of one's own")
        << Before::Nothing
        << QStringList{u"QUINTREL_DEMO_USER=zope"_qs, u"QUINTREL_DEMO_PASSWORD=p\u00e1ss w\u00f6rd"_qs} << u"zope"_qs
        << u"p\u00e1ss w\u00f6rd"_qs;
    QTest::newRow("settings stored") << Before::Settings << QStringList() << QString() << QString();
    QTest::newRow("only a password stored") << Before::PasswordOnly << QStringList() << QString() << QString();
}

void tst_DemoCycleWin::storesOnlyWhereNothingIs()
{
    QFETCH(Before, before);
    QFETCH(QStringList, env);
    QFETCH(QString, user);
    QFETCH(QString, password);
    if (before != Before::Nothing) {
        const std::size_t i = before == Before::Settings ? 3 : settings_io::kPasswordIndex;
        QCOMPARE(other::set(kKey, name(i), 1, other::utf16(u"9999"_qs), false), other::kOk);
    }

    const QString said = storeDemoConfig(env);
    const std::array<QString, 7> loaded = load();
    if (before != Before::Nothing) {
        QVERIFY2(said.contains(u"left as they are"), qPrintable(said));
        for (std::size_t i = 0; i < loaded.size(); ++i)
            QCOMPARE(stored(i), i == 3 || i == settings_io::kPasswordIndex ? loaded[i] : QString());
        return;
    }
    QVERIFY2(said.contains(u"a demo configuration is now in HKEY_LOCAL_MACHINE\\Software\\Quintrel"), qPrintable(said));
    // In the key older programs share, the 32-bit view's.
    QVERIFY(other::keyExists(kKey, other::View::Bits32));
    QVERIFY(!other::keyExists(kKey, other::View::Bits64));
    QCOMPARE(loaded[0], user);
    // The demo server is the interpreter, and takes the script's place too.
    QCOMPARE(loaded[2], server());
    QCOMPARE(loaded[1], server());
    QStringList ports;
    for (std::size_t i = 3; i < 6; ++i) {
        bool ok = false;
        QVERIFY2(loaded[i].toUShort(&ok) > 0 && ok, qPrintable(loaded[i]));
        QVERIFY2(!ports.contains(loaded[i]), qPrintable(loaded[i]));
        ports << loaded[i];
    }
    QCOMPARE(loaded[settings_io::kPasswordIndex], password);
    // Sealed as the window seals it: the data-protection API in machine scope, Base64.
    const QString sealed = stored(settings_io::kPasswordIndex);
    QVERIFY(sealed != password);
    QCOMPARE(other::unprotect(QByteArray::fromBase64(sealed.toLatin1())), other::ansi(password).chopped(1));
}

void tst_DemoCycleWin::startLiveLogRefuseStop_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ends");
    QTest::newRow("the demo's credentials") << u"admin"_qs << u"demo"_qs << true;
    QTest::newRow("wrong password") << u"admin"_qs << u"dem0"_qs << false;
    QTest::newRow("wrong user") << u"zope"_qs << u"demo"_qs << false;
    QTest::newRow("no credentials") << QString() << QString() << false;
}

void tst_DemoCycleWin::startLiveLogRefuseStop()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, ends);
    storeDemoConfig();
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    // The first activation loaded it.
    QCOMPARE(form_->Edit3->text(), server());
    QCOMPARE(form_->Edit7->text(), u"demo"_qs);
    bool ok = false;
    port_ = form_->Edit4->text().toUShort(&ok);
    QVERIFY(ok);
    QVERIFY(isStopped());

    QTest::mouseClick(form_->Button6, Qt::LeftButton);
    QVERIFY(isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(consoleHas(form_.get(), "Ready to handle requests"), 60000);
    QTRY_COMPARE(form_->RichEdit1->lineCount(), form_->DosCommand1->ConsoleLines()->Count());
    form_->RichEdit1->selectAll();
    const QString shown = form_->RichEdit1->selectedText();
    QVERIFY2(shown.contains(u"Quintrel demo server") && shown.contains(u"NOT Zope"), qPrintable(shown));
    QVERIFY2(shown.contains(u"HTTP server on 127.0.0.1 port " + form_->Edit4->text()), qPrintable(shown));

    form_->Edit1->setText(user);
    form_->Edit7->setText(password);
    QSignalSpy terminated(form_->DosCommand1, &TDosCommand::OnTerminated);
    QTest::mouseClick(form_->Button7, Qt::LeftButton);
    if (!ends) {
        // Refused: the page says so, the server says why and runs on.
        QTRY_VERIFY_WITH_TIMEOUT(page().contains(u"recusou as credenciais (401)"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(consoleHas(form_.get(), "manage_shutdown HTTP/1.1\" 401"), 30000);
        QVERIFY(listening(port_));
        QVERIFY(!consoleHas(form_.get(), "Shutting down"));
        QCOMPARE(terminated.count(), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(page().contains(u"Shutdown in progress"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(terminated.count(), 1, 30000);
    QVERIFY(isStopped());
    QVERIFY(consoleHas(form_.get(), "manage_shutdown HTTP/1.1\" 200"));
    QVERIFY(consoleHas(form_.get(), "Shutting down: asked by 'admin'"));
    QVERIFY(consoleHas(form_.get(), "Shutdown complete"));
    QVERIFY(!listening(port_));
}

QTEST_MAIN(tst_DemoCycleWin)
#include "tst_demo_cycle_win.moc"
