// "Esconder" on a desktop without a notification area: the window is minimised,
// not hidden, so that it can be restored like any window and the program closed.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/placement.h"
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

// The functions the window's Motif hints offer the window manager (-1 without hints).
int motifFunctions(const QByteArray &id)
{
    const QByteArray motif = traySession->run(
        QStringLiteral("xprop"), {QStringLiteral("-id"), QString::fromLatin1(id), QStringLiteral("_MOTIF_WM_HINTS")});
    const QList<QByteArray> fields = motif.mid(motif.indexOf('=') + 1).split(',');
    bool ok = false;
    const int functions = fields.size() >= 2 ? fields[1].trimmed().toInt(&ok, 16) : -1;
    return ok ? functions : -1;
}
constexpr int kMinimiseFunction = 0x08; // MWM_FUNC_MINIMIZE

// Activates a window as taskbars, GNOME's dash and its overview ask for it.
void activate(const QByteArray &id)
{
    traySession->xdotool({QStringLiteral("windowactivate"), QString::fromLatin1(id)});
}

// Brings the one minimised window back by the desktop's own hand, until
// `back` holds: Xfce's taskbar (the window's button at the left end of its
// panel), GNOME's and openbox's window switcher (Alt+Tab). GNOME's switcher at
// times lets the first keystroke after a minimising go by; with one window
// only, another one changes nothing once the window is back.
template <typename Back>
bool bringBack(Back back)
{
    if (TestDesktop::chosen() == TestDesktop::Kind::Xfce) {
        const QSize screen = QGuiApplication::primaryScreen()->size();
        traySession->moveTo(QPoint(60, screen.height() - 13));
        traySession->click(1);
        return QTest::qWaitFor(back, patience::kWait);
    }
    for (int press = 1; press <= 10; ++press) {
        traySession->xdotool({QStringLiteral("key"), QStringLiteral("alt+Tab")});
        if (QTest::qWaitFor(back, 2000))
            return true;
    }
    return false;
}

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

    // Minimised (GNOME's window manager minimises only a window whose frame
    // offers it) and back where it was, twice, with the frame that offers no
    // minimising again.
    void esconderMinimises()
    {
        auto form = std::make_unique<TForm1>();
        Form1 = form.get();
        startup::showFirstTime(form.get());
        QTRY_VERIFY(form->isActiveWindow());
        const QByteArray id = QByteArray::number(quint64(form->winId()));
        // Centred by its frame first: the place it has from then on.
        QTRY_VERIFY(form->frameGeometry().size() != form->size());
        QTRY_COMPARE(viewableAt(id), form->geometry().topLeft());
        const QPoint place = viewableAt(id);
        form->Edit1->setText(QStringLiteral("admin"));

        for (int round = 1; round <= 2; ++round) {
            clickAt(id, esconder);
            QTRY_VERIFY(form->isMinimized());
            QTRY_VERIFY(netWmState(id).contains("_NET_WM_STATE_HIDDEN"));
            QVERIFY(listedByTaskbar(id));
            QVERIFY(!form->TrayIcon1->Active());
            // Qt has taken the minimising in (not restored before it has).
            QTRY_VERIFY(!form->isActiveWindow());

            activate(id);
            QTRY_VERIFY(form->isActiveWindow());
            QTRY_VERIFY(!form->isMinimized());
            QTRY_COMPARE(viewableAt(id), place);
            QCOMPARE(form->geometry().topLeft(), place);
            QVERIFY(!netWmState(id).contains("_NET_WM_STATE_HIDDEN"));
            QTRY_COMPARE(motifFunctions(id) & kMinimiseFunction, 0);
            QCOMPARE(form->Edit1->text(), QStringLiteral("admin"));
            QVERIFY(!form->TrayIcon1->Active());
        }
        clickAt(id, fechar);
        QTRY_VERIFY(!form->isVisible());
        Form1 = nullptr;
    }

    // Where nothing minimises a window (an X server without a window manager),
    // "Esconder" leaves the window as it was: where it was, taking the clicks
    // that follow, its fields as they were; "Fechar" still ends it.
    void staysWhereNothingMinimises()
    {
        if (TestDesktop::chosen() != TestDesktop::Kind::None)
            QSKIP("for a display without a window manager (QUINTREL_TEST_DESKTOP=none)");
        auto form = std::make_unique<TForm1>();
        Form1 = form.get();
        startup::showFirstTime(form.get());
        const QByteArray id = QByteArray::number(quint64(form->winId()));
        QTRY_VERIFY(viewableAt(id).x() >= 0);
        // The focus given to it, as no window manager does here: the settings
        // are loaded by then.
        traySession->xdotool({QStringLiteral("windowfocus"), QString::fromLatin1(id)});
        QTRY_VERIFY(form->isActiveWindow());
        const QPoint place = viewableAt(id);
        form->Edit1->setText(QStringLiteral("admin"));
        QTabBar *tabs = form->TabbedNotebook1->tabBar();

        for (int page : {1, 2}) {
            clickAt(id, esconder);
            // A click on a tab after it: taken once "Esconder" is through.
            clickAt(id, tabs->mapTo(form.get(), tabs->tabRect(page).center()));
            QTRY_COMPARE(form->TabbedNotebook1->currentIndex(), page);
            QCOMPARE(viewableAt(id), place);
            QVERIFY(form->isVisible());
            QVERIFY(!form->TrayIcon1->Active());
            QCOMPARE(form->Edit1->text(), QStringLiteral("admin"));
        }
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
        // Centred by its frame (it moves there once the frame is on): the
        // place it keeps.
        QTRY_VERIFY(!traySession->frameExtents(QString::fromLatin1(id)).isEmpty());
        const QList<int> extents = traySession->frameExtents(QString::fromLatin1(id));
        const QSize screen = QGuiApplication::primaryScreen()->size();
        const QPoint place = placement::clientCentred(QRect(QPoint(0, 0), screen), QSize(397, 294),
                                                      QMargins(extents[0], extents[2], extents[1], extents[3]));
        QTRY_COMPARE(viewableAt(id), place);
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
        // Out of sight (GNOME keeps a minimised window mapped, undrawn).
        QTRY_VERIFY(pictureOnScreen() != shown);

        // Back by the desktop's own hand, where it was.
        QVERIFY(bringBack([&] { return activeWindow() == id; }));
        QTRY_COMPARE(viewableAt(id), place);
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
