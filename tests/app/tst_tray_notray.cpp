// "Esconder" on a desktop without a notification area: the window is minimised,
// not hidden, so that it can be restored like any window and the program closed.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/principal.h"
#include "app/startup.h"
#include "platform/tray_icon/tray_icon.h"
#include "tests/common/tray_session.h"

namespace {

QByteArray netWmState(const QByteArray &id)
{
    return traySession->run(QStringLiteral("xprop"),
                            {QStringLiteral("-id"), QString::fromLatin1(id), QStringLiteral("_NET_WM_STATE")});
}

bool listedByTaskbar(const QByteArray &id)
{
    const QByteArray list = traySession->run(QStringLiteral("xprop"),
                                             {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    const qsizetype hash = list.indexOf('#');
    for (const QByteArray &item : list.mid(hash + 1).split(','))
        if (hash >= 0 && item.trimmed().toULongLong(nullptr, 16) == id.toULongLong())
            return true;
    return false;
}

QByteArray activeWindow() { return traySession->xdotool({QStringLiteral("getactivewindow")}).trimmed(); }

// Where the X server has a window's client area, once it is on screen.
QPoint viewableAt(const QByteArray &id)
{
    const QByteArray info = traySession->run(QStringLiteral("xwininfo"),
                                             {QStringLiteral("-id"), QString::fromLatin1(id)});
    if (!info.contains("IsViewable"))
        return {-1, -1};
    return XSession::area(info).topLeft();
}

// A click at a point of a window's client area.
void clickAt(const QByteArray &id, QPoint p)
{
    traySession->moveTo(viewableAt(id) + p);
    traySession->click(1);
}

// Centres of the buttons of the window's lower row.
constexpr QPoint esconder(198 + 75 / 2, 268 + 25 / 2);
constexpr QPoint fechar(273 + 75 / 2, 268 + 25 / 2);

} // namespace

class TstTrayNoTray final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(!TTrayIcon::areaAvailable());
        QVERIFY(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_STATE_HOME", home.filePath(QStringLiteral("state")).toLocal8Bit());
    }

    void esconderMinimises()
    {
        auto form = std::make_unique<TForm1>();
        Form1 = form.get();
        startup::showFirstTime(form.get());
        QTRY_VERIFY(form->isActiveWindow());
        const QByteArray id = QByteArray::number(quint64(form->winId()));
        form->Edit1->setText(QStringLiteral("admin"));

        clickAt(id, esconder);
        QTRY_VERIFY(form->isMinimized());
        QTRY_VERIFY(netWmState(id).contains("_NET_WM_STATE_HIDDEN"));
        QVERIFY(listedByTaskbar(id));
        QVERIFY(!form->TrayIcon1->Active());
        // Qt has taken the minimising in (not restored before it has).
        QTRY_VERIFY(!form->isActiveWindow());

        // Restored the way a taskbar does it.
        traySession->xdotool({QStringLiteral("windowactivate"), QString::fromLatin1(id)});
        QTRY_VERIFY(form->isActiveWindow());
        QTRY_VERIFY(!form->isMinimized());
        QTRY_COMPARE(viewableAt(id), form->geometry().topLeft());
        QVERIFY(!netWmState(id).contains("_NET_WM_STATE_HIDDEN"));
        QCOMPARE(form->Edit1->text(), QStringLiteral("admin"));
        QVERIFY(!form->TrayIcon1->Active());
        clickAt(id, fechar);
        QTRY_VERIFY(!form->isVisible());
        Form1 = nullptr;
    }

    // The whole program: put away, restored, and ended with "Fechar".
    void programCanStillBeClosed()
    {
        QProcess program;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), traySession->display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(QUINTREL_BINARY_DIR "/quintrel"), {});
        QVERIFY(program.waitForStarted());

        QByteArray id;
        QTRY_VERIFY_WITH_TIMEOUT(!(id = traySession
                                            ->xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                       QStringLiteral("--name"), QStringLiteral("^Quintrel$")})
                                            .trimmed())
                                      .isEmpty(),
                                 20000);
        QTRY_COMPARE(activeWindow(), id);
        QTRY_VERIFY(viewableAt(id).x() >= 0);
        // A part of the about picture as the screen shows it: neither hover nor
        // focus changes it.
        const auto pictureOnScreen = [&] {
            const QPoint at = viewableAt(id) + QPoint(20, 40);
            return at.x() < 20 ? QImage()
                               : QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 80, 80).toImage();
        };
        QImage shown;
        QTRY_VERIFY(!(shown = pictureOnScreen()).isNull() && shown.pixelColor(40, 40) != shown.pixelColor(0, 0));

        clickAt(id, esconder);
        QTRY_VERIFY(netWmState(id).contains("_NET_WM_STATE_HIDDEN"));
        QVERIFY(listedByTaskbar(id));

        traySession->xdotool({QStringLiteral("windowactivate"), QString::fromLatin1(id)});
        QTRY_COMPARE(activeWindow(), id);
        QTRY_VERIFY(!netWmState(id).contains("_NET_WM_STATE_HIDDEN"));
        // Back on screen, painted as it was.
        QTRY_COMPARE(pictureOnScreen(), shown);

        clickAt(id, fechar);
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 20000);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

private:
    QTemporaryDir home;
};

TRAY_TEST_MAIN(TstTrayNoTray, false)
#include "tst_tray_notray.moc"
