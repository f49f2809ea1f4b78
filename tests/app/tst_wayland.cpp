// The window on a Wayland desktop (weston with XWayland and a StatusNotifier
// host), the application object made as the program makes it. Where the
// operator has chosen no window system the window is on X11, centred and back
// in place after the tray; with QT_QPA_PLATFORM=wayland it is on Wayland. On
// both, the server starts and stops, the tray icon brings the window back, and
// the close box sends the shutdown request.
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/principal.h"
#include "app/startup.h"
#include "app/window_system.h"
#include "platform/dos_command/dos_command.h"
#include "platform/tray_icon/tray_icon.h"
#include "platform/widgets/rich_edit.h"
#include "settings/settings_io.h"
#include "tests/common/http_recorder.h"
#include "tests/common/patience.h"
#include "tests/common/standin.h"
#include "tests/common/wayland_session.h"
#include "tests/common/x_session.h"

namespace {

WaylandSession *session = nullptr;

// The window system the application object should be on: the operator's, else X11.
QString expectedPlatform()
{
    const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM");
    return chosen.isEmpty() ? QStringLiteral("xcb") : chosen;
}

bool onX11() { return QGuiApplication::platformName() == u"xcb"; }

// Where the compositor shows the window: its frame on weston's screen (null
// while it shows none). Not XWayland's idea of the place (xwininfo): weston's
// X window manager now and then leaves that at the corner while it shows the
// window where it was asked to be (one start in about fifteen on two busy
// cores), and the person at the screen sees what the compositor shows.
QRect onScreen() { return session->view(QStringLiteral("Quintrel")); }

// Where the client area sits in the frame the compositor put round it.
QPoint frameOffset(const QWidget *w)
{
    const QByteArray info = session->xwininfo({QStringLiteral("-id"), QString::number(quint64(w->winId()))});
    return QPoint(XSession::field(info, "Relative upper-left X:"), XSession::field(info, "Relative upper-left Y:"));
}

} // namespace

class TstWayland final : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<TForm1> form;

    // "Esconder" (the window leaves the compositor's screen), then a click on
    // the tray icon through the notification-area host.
    bool hideAndClickBack()
    {
        const QStringList before = WaylandSession::trayItems();
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !form->isVisible() && onScreen().isNull(); }, patience::kWait) ||
            !form->TrayIcon1->Active())
            return false;
        QStringList items;
        if (!QTest::qWaitFor(
                [&] {
                    items = WaylandSession::trayItems();
                    return items.size() > before.size();
                },
                patience::kWait))
            return false;
        WaylandSession::activate(items.last());
        return QTest::qWaitFor([&] { return form->isVisible() && !form->isMinimized(); }, patience::kWait);
    }

    // "Iniciar", and the wait until the stand-in server listens (its line
    // about HTTP is in the view).
    bool launch(const QString &port)
    {
        QTest::mouseClick(form->Button6, Qt::LeftButton);
        return QTest::qWaitFor(
            [&] {
                const TConsoleLinesPtr lines = form->DosCommand1->ConsoleLines();
                for (qsizetype i = 0; lines && i < lines->Count(); ++i)
                    if ((*lines)[i].contains(QByteArray("HTTP on 127.0.0.1:" + port.toLatin1())))
                        return form->RichEdit1->lineCount() > i && form->Button7->isEnabled();
                return false;
            },
            30000);
    }

private Q_SLOTS:
    void init()
    {
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
        qputenv("XDG_CONFIG_HOME", home->filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_STATE_HOME", home->filePath(QStringLiteral("state")).toLocal8Bit());
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        startup::showFirstTime(form.get());
        QVERIFY(QTest::qWaitForWindowExposed(form.get(), patience::kWait));
    }

    void cleanup()
    {
        Form1 = nullptr;
        form.reset();
        home.reset();
    }

    void windowSystem() { QCOMPARE(QGuiApplication::platformName(), expectedPlatform()); }

    void centredAndBackInPlace()
    {
        if (!onX11())
            QSKIP("a Wayland compositor places its windows itself: the program cannot centre one there");
        // weston tells X clients nothing of the frame it draws (no
        // _NET_FRAME_EXTENTS), so the program centres the client area, and
        // weston puts its frame's corner where the client's was asked to be.
        // Centred, then, and back in place, up to the frame's own offset.
        const QPoint frame = frameOffset(form.get());
        QVERIFY(frame.x() > 0 && frame.y() > 0);
        const QPoint screenCentre = QRect(QPoint(0, 0), QSize(1280, 1024)).center();
        const auto near = [frame](QPoint a, QPoint b) {
            return qAbs(a.x() - b.x()) <= frame.x() && qAbs(a.y() - b.y()) <= frame.y();
        };
        QRect where;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         where = onScreen();
                         return where.isValid() && near(where.center(), screenCentre);
                     },
                     patience::kWait),
                 qPrintable(QStringLiteral("shown at %1,%2").arg(where.x()).arg(where.y())));
        QVERIFY(hideAndClickBack());
        QRect back;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         back = onScreen();
                         return back.isValid() && near(back.topLeft(), where.topLeft());
                     },
                     patience::kWait),
                 qPrintable(QStringLiteral("back at %1,%2, was at %3,%4")
                                .arg(back.x())
                                .arg(back.y())
                                .arg(where.x())
                                .arg(where.y())));
    }

    // Start, stop, the tray and the close box, on either window system.
    void endToEnd()
    {
        QSignalSpy terminated(form->DosCommand1, &TDosCommand::OnTerminated);
        const QString port = QString::number(HttpRecorder::freePort());
        qputenv("STANDIN_USER", "zope-admin");
        qputenv("STANDIN_PASSWORD", "Kx4-fim-senha");
        // The fields as a user leaves them, and the same in the store: whenever
        // the window is first activated (on a desktop without a seat perhaps
        // never) it loads these.
        const QStringList values{
            QStringLiteral("zope-admin"), standin::script(),   standin::interpreter(),         port,
            QStringLiteral("-"),          QStringLiteral("-"), QStringLiteral("Kx4-fim-senha")};
        const settings_io::Fields fields{form->Edit1, form->Edit2, form->Edit3, form->Edit4,
                                         form->Edit5, form->Edit6, form->Edit7};
        for (qsizetype i = 0; i < values.size(); ++i)
            fields[i]->setText(values[i]);
        settings_io::save(fields);

        QVERIFY(launch(port));
        QTest::mouseClick(form->Button7, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(terminated.count(), 1, 20000); // the server ended after answering

        QVERIFY(hideAndClickBack());

        QVERIFY(launch(port));
        // The close box: the compositor asks the window to close, as Qt's
        // window system plugins then tell the window; the run ends as the
        // program's does once its loop is left.
        QTimer::singleShot(0, form.get(), [this] {
            QCloseEvent close;
            QCoreApplication::sendEvent(form->windowHandle(), &close);
        });
        QTimer never;
        never.setSingleShot(true);
        connect(&never, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        never.start(30000);
        QCOMPARE(QApplication::exec(), 0); // left as the last window closed
        never.stop();
        form->destroyWindow();
        QTRY_COMPARE_WITH_TIMEOUT(terminated.count(), 2, 20000);
    }
};

int main(int argc, char **argv)
{
    const QString missing = WaylandSession::missing();
    if (!missing.isEmpty()) {
        std::printf("SKIP: %s is not installed: no Wayland desktop to run on\n", qPrintable(missing));
        return 77;
    }
    WaylandSession wayland;
    if (!wayland.start()) {
        qWarning("could not start the Wayland session");
        return 1;
    }
    session = &wayland;
    wayland.exportEnvironment();
    window_system::ArgumentVector args = window_system::programArguments(argc, argv);
    TApplication app(args.argc(), args.argv());
    TstWayland tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_wayland.moc"
