// "Esconder" and the click on the tray icon, on openbox with trayer, driven
// with xdotool as a user would.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/placement.h"
#include "app/principal.h"
#include "app/server_state.h"
#include "app/startup.h"
#include "platform/tray_icon/tray_icon.h"
#include "platform/widgets/image_list.h"
#include "tests/common/tray_session.h"

namespace {

QImage image(const QIcon &icon) { return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); }

// How many dots of a rectangle of the screen are of a kind: the running picture
// is yellow, the stopped one and the one stored with the form are grey, the
// tray host's background is neither.
template <typename Kind>
int dots(const QRect &r, Kind kind)
{
    if (r.isEmpty())
        return 0;
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            n += kind(shot.pixelColor(x, y)) ? 1 : 0;
    return n;
}
bool yellow(const QColor &c) { return c.red() > 200 && c.green() > 200 && c.blue() < 100; }
bool grey(const QColor &c)
{
    return qAbs(c.red() - c.green()) < 8 && qAbs(c.green() - c.blue()) < 8 && c.red() > 100 && c.red() < 200;
}
int yellowDots(const QRect &r) { return dots(r, yellow); }
int greyDots(const QRect &r) { return dots(r, grey); }

// The windows a taskbar lists.
bool inTaskbar(WId id)
{
    const QByteArray list = traySession->run(QStringLiteral("xprop"),
                                             {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    const qsizetype hash = list.indexOf('#');
    if (hash < 0)
        return false;
    for (const QByteArray &item : list.mid(hash + 1).split(',')) {
        bool ok = false;
        if (item.trimmed().toULongLong(&ok, 16) == quint64(id) && ok)
            return true;
    }
    return false;
}

// Where the X server has the window's client area.
QPoint onDisplay(WId id)
{
    const QByteArray info = traySession->run(QStringLiteral("xwininfo"),
                                             {QStringLiteral("-id"), QString::number(quint64(id))});
    return XSession::area(info).topLeft();
}

// The window id after a label of an xwininfo -tree report ("Parent window id:").
quint64 idAfter(const QByteArray &tree, const QByteArray &label)
{
    const qsizetype at = tree.indexOf(label);
    return at < 0 ? 0 : tree.mid(at + label.size()).trimmed().split(' ').value(0).toULongLong(nullptr, 16);
}

// The window of the root's children that holds a window: the window manager's
// frame around it.
quint64 topLevelOf(WId id)
{
    quint64 window = quint64(id);
    for (int depth = 0; depth < 8; ++depth) {
        const QByteArray tree = traySession->run(
            QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), QString::number(window)});
        const quint64 parent = idAfter(tree, "Parent window id:");
        if (parent == 0 || parent == idAfter(tree, "Root window id:"))
            return window;
        window = parent;
    }
    return 0;
}

// The window manager's frame round the window is whole, at its place: openbox
// restores a window from the taskbar by drawing its frame growing back, and
// until that is over what lies under a point of the window changes from one
// look to the next. Whole: it holds the client and the frame announced round
// it (mutter's frame window has an invisible border beyond that).
bool frameWhole(WId id)
{
    const QList<int> e = traySession->frameExtents(QString::number(quint64(id)));
    const QRect client = XSession::area(
        traySession->run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(quint64(id))}));
    const QRect frame = XSession::area(
        traySession->run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(topLevelOf(id))}));
    return e.size() == 4 && client.isValid() && frame.contains(client.adjusted(-e[0], -e[2], e[1], e[3]));
}

// The window the pointer is over: the top-level one, or the client window in
// it where xdotool finds that (the root while it is over none).
quint64 underPointer()
{
    const QByteArray out = traySession->xdotool({QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
    for (const QByteArray &line : out.split('\n'))
        if (line.startsWith("WINDOW="))
            return line.mid(7).toULongLong();
    return 0;
}

// The state the window manager gives the window in WM_STATE ("Normal",
// "Iconic"; empty while it is withdrawn).
QByteArray wmState(WId id)
{
    const QByteArray out = traySession->run(
        QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(quint64(id)), QStringLiteral("WM_STATE")});
    const QByteArray key = "window state:";
    const qsizetype at = out.indexOf(key);
    if (at < 0)
        return {};
    const qsizetype start = at + key.size();
    return out.mid(start, out.indexOf('\n', start) - start).trimmed();
}

// Where the icon is on the screen: where Qt docked it as a window of its own
// (XEmbed, openbox with trayer), else where the desktop's panel draws the
// StatusNotifier items (GNOME, Xfce).
QRect iconArea(const TTrayIcon *icon)
{
    const QRect docked = icon->geometry();
    return docked.isEmpty() ? traySession->iconInPanel() : docked;
}

// Qt gives the icon a place before the tray host has taken it in; it is docked
// once its picture is where Qt says it is.
bool docked(const TTrayIcon *icon)
{
    const QRect area = iconArea(icon);
    return greyDots(area) > 20 || yellowDots(area) > 20;
}

// Out of the panel again. GNOME's AppIndicator extension takes a StatusNotifier
// item that comes back before it has let the old one go for the old one, which
// after its first activation answers double clicks only: the window is put
// away again once the icon has left the panel.
bool iconGone() { return traySession->iconInPanel().isEmpty(); }

// Where the first showing puts the window's client area: centred on the
// screen by the frame the window manager announces (as tst_window_process
// checks). A place to wait for: Qt's idea of the window and the X server's
// agree before the centring move too.
QPoint centredClientArea(const QWidget &form)
{
    const QList<int> extents = traySession->frameExtents(QString::number(quint64(form.winId())));
    if (extents.size() != 4)
        return QPoint(-1, -1);
    const QSize outer = form.size() + QSize(extents[0] + extents[1], extents[2] + extents[3]);
    return placement::centred(QGuiApplication::primaryScreen()->geometry(), outer) + QPoint(extents[0], extents[2]);
}

void clickOn(QWidget *w, int button = 1)
{
    traySession->moveTo(w->mapToGlobal(w->rect().center()));
    traySession->click(button);
}

} // namespace

class TstTray final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(TTrayIcon::areaAvailable()); }

    void init()
    {
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
        qputenv("XDG_CONFIG_HOME", home->filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_STATE_HOME", home->filePath(QStringLiteral("state")).toLocal8Bit());
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        startup::showFirstTime(form.get());
        QTRY_VERIFY(form->isActiveWindow());
        // The first showing is done once the frame is on and the window centred by it.
        QTRY_VERIFY(form->frameGeometry().size() != form->size());
        QTRY_COMPARE(onDisplay(form->winId()), centredClientArea(*form));
        QTRY_COMPARE(form->geometry().topLeft(), onDisplay(form->winId()));
        QTRY_VERIFY(inTaskbar(form->winId()));
    }

    void cleanup()
    {
        QTRY_VERIFY(iconGone());
        Form1 = nullptr;
        form.reset();
        QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
        home.reset();
    }

    // "Esconder" before any launch, and one left click back.
    void hideAndClickBack_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("focused");
        QTest::newRow("centred, Esconder clicked") << false << "Button4";
        QTest::newRow("moved by the user, Esconder clicked") << true << "Button4";
        QTest::newRow("focus in a settings field") << true << "Edit4";
    }
    void hideAndClickBack()
    {
        QFETCH(bool, moved);
        QFETCH(QString, focused);
        if (moved) {
            // Waited for at its new place: until the move is through, Qt and
            // the X server agree on the old one.
            const QPoint target = onDisplay(form->winId()) + QPoint(-140, 90);
            form->move(form->pos() + QPoint(-140, 90));
            QTRY_COMPARE(onDisplay(form->winId()), target);
            QTRY_COMPARE(form->geometry().topLeft(), target);
        }
        const QPoint where = onDisplay(form->winId());
        const QRect geometry = form->geometry();
        const int page = 1;
        form->TabbedNotebook1->setCurrentIndex(page);

        if (focused == u"Button4") {
            clickOn(form->Button4);
        } else {
            clickOn(form->Edit4);
            QTRY_COMPARE(QApplication::focusWidget(), form->Edit4);
            form->Button4->click();
        }
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(form->TrayIcon1->Active());
        QTRY_VERIFY(!inTaskbar(form->winId()));
        // The picture stored with the form, not image 0 of the image list.
        QCOMPARE(image(form->TrayIcon1->shownIcon()), image(QIcon(QStringLiteral(":/quintrel/trayicon.ico"))));
        QVERIFY(image(form->TrayIcon1->shownIcon()) != image(QIcon(form->ImageList1->Image(0))));
        QTRY_VERIFY(greyDots(iconArea(form->TrayIcon1)) > 20);

        traySession->moveTo(iconArea(form->TrayIcon1).center());
        traySession->click(1);
        QTRY_VERIFY(form->isVisible());
        QTRY_VERIFY(form->isActiveWindow());
        QVERIFY(!form->TrayIcon1->Active());
        QVERIFY(form->TrayIcon1->geometry().isEmpty());
        QTRY_VERIFY(iconGone());
        QTRY_VERIFY(inTaskbar(form->winId()));
        QCOMPARE(form->geometry(), geometry);
        QTRY_COMPARE(onDisplay(form->winId()), where);
        QCOMPARE(form->TabbedNotebook1->currentIndex(), page);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focused);
    }

    void rightAndMiddleClickDoNothing()
    {
        clickOn(form->Button4);
        QTRY_VERIFY(!form->isVisible());
        QTRY_VERIFY(docked(form->TrayIcon1));
        // A StatusNotifier host keeps the right button for a menu of its own
        // (Xfce's panel offers its plug-in's, GNOME's extension the item's)
        // and tells the program nothing of it.
        if (form->TrayIcon1->geometry().isEmpty()) {
            traySession->moveTo(iconArea(form->TrayIcon1).center());
            traySession->click(1);
            QTRY_VERIFY(form->isActiveWindow());
            QSKIP("the desktop's panel keeps the right button for a menu of its own");
        }
        QSignalSpy right(form->TrayIcon1, &TTrayIcon::OnRightClick);
        traySession->moveTo(iconArea(form->TrayIcon1).center());
        traySession->click(3);
        QTRY_COMPARE(right.count(), 1);
        traySession->click(2);
        // A second right click as a marker: the middle click is through when it is.
        traySession->click(3);
        QTRY_COMPARE(right.count(), 2);
        QVERIFY(!form->isVisible());
        QVERIFY(form->TrayIcon1->Active());
        QVERIFY(!QApplication::activePopupWidget());
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible() || w->inherits("QSystemTrayIconSys"), qPrintable(w->objectName()));

        traySession->click(1);
        QTRY_VERIFY(form->isActiveWindow());
        QVERIFY(!form->TrayIcon1->Active());
    }

    void doubleClickBringsBackOnce()
    {
        clickOn(form->Button4);
        QTRY_VERIFY(!form->isVisible());
        QTRY_VERIFY(docked(form->TrayIcon1));
        traySession->moveTo(iconArea(form->TrayIcon1).center());
        traySession->click(1, 2);
        QTRY_VERIFY(form->isActiveWindow());
        QVERIFY(!form->TrayIcon1->Active());
        QTRY_VERIFY(inTaskbar(form->winId()));
        QTRY_VERIFY(iconGone());

        // And it goes on working.
        clickOn(form->Button4);
        QTRY_VERIFY(!form->isVisible());
        QTRY_VERIFY(docked(form->TrayIcon1));
        traySession->moveTo(iconArea(form->TrayIcon1).center());
        traySession->click(1);
        QTRY_VERIFY(form->isActiveWindow());
        QVERIFY(!form->TrayIcon1->Active());
    }

    void pictureFollowsTheServerState()
    {
        server_state::enterRunning(*form);
        clickOn(form->Button4);
        QTRY_VERIFY(!form->isVisible());
        QCOMPARE(image(form->TrayIcon1->shownIcon()), image(QIcon(form->ImageList1->Image(1))));
        QTRY_VERIFY(yellowDots(iconArea(form->TrayIcon1)) > 20);

        // The server ends while the window is away: the icon shows it at once.
        form->DosCommand1Terminated(form->DosCommand1);
        QCOMPARE(image(form->TrayIcon1->shownIcon()), image(QIcon(form->ImageList1->Image(0))));
        QTRY_COMPARE(yellowDots(iconArea(form->TrayIcon1)), 0);
        QTRY_VERIFY(greyDots(iconArea(form->TrayIcon1)) > 20);

        traySession->moveTo(iconArea(form->TrayIcon1).center());
        traySession->click(1);
        QTRY_VERIFY(form->isActiveWindow());
        QVERIFY(form->Button6->isEnabled());
        QVERIFY(!form->Button7->isEnabled());
    }

    // Saved or not, the fields keep what they held: the settings are not loaded again.
    void editsStayAndNothingIsReloaded()
    {
        form->TabbedNotebook1->setCurrentIndex(1);
        clickOn(form->Edit4);
        QTRY_COMPARE(QApplication::focusWidget(), form->Edit4);
        traySession->xdotool({QStringLiteral("type"), QStringLiteral("8080")});
        QTRY_COMPARE(form->Edit4->text(), QStringLiteral("8080"));
        clickOn(form->Button1); // "Salvar Configurações"
        clickOn(form->Edit4);
        QTRY_COMPARE(QApplication::focusWidget(), form->Edit4);
        traySession->xdotool({QStringLiteral("key"), QStringLiteral("End"), QStringLiteral("9")});
        clickOn(form->Edit1);
        QTRY_COMPARE(QApplication::focusWidget(), form->Edit1);
        traySession->xdotool({QStringLiteral("type"), QStringLiteral("admin")});
        QTRY_COMPARE(form->Edit1->text(), QStringLiteral("admin"));
        QTRY_COMPARE(form->Edit4->text(), QStringLiteral("80809"));

        clickOn(form->Button4);
        QTRY_VERIFY(!form->isVisible());
        QTRY_VERIFY(docked(form->TrayIcon1));
        traySession->moveTo(iconArea(form->TrayIcon1).center());
        traySession->click(1);
        QTRY_VERIFY(form->isActiveWindow());
        QCOMPARE(form->Edit4->text(), QStringLiteral("80809"));
        QCOMPARE(form->Edit1->text(), QStringLiteral("admin"));
        // What a reload would have put there is in the store all the same.
        form->Button5->click();
        QCOMPARE(form->Edit4->text(), QStringLiteral("8080"));
    }

    void trayHostRestartedWhileAway()
    {
        clickOn(form->Button4);
        QTRY_VERIFY(!form->isVisible());
        QTRY_VERIFY(docked(form->TrayIcon1));
        traySession->stopTrayer();
        QTRY_VERIFY(!TTrayIcon::areaAvailable());
        QVERIFY(traySession->startTrayer());
        QTRY_VERIFY(TTrayIcon::areaAvailable());
        // Back in the new notification area, with its picture.
        QTRY_VERIFY(docked(form->TrayIcon1));
        QTRY_VERIFY(greyDots(iconArea(form->TrayIcon1)) > 20);
        QVERIFY(!form->isVisible());

        traySession->moveTo(iconArea(form->TrayIcon1).center());
        traySession->click(1);
        QTRY_VERIFY(form->isActiveWindow());
        QVERIFY(!form->TrayIcon1->Active());
    }

    // "Esconder" without a notification area minimises the window; restored
    // from the taskbar, and a tray host there by then, the icon must bring it
    // back shown, every time.
    void iconAfterTheMinimisedFallback()
    {
        traySession->stopTrayer();
        QTRY_VERIFY(!TTrayIcon::areaAvailable());
        clickOn(form->Button4);
        QTRY_VERIFY(form->isMinimized());
        QTRY_COMPARE(wmState(form->winId()), QByteArray("Iconic"));
        QTRY_VERIFY(!form->isActiveWindow());
        // Restored the way a taskbar does it, the pointer over there.
        traySession->moveTo(QPoint(20, 1000));
        traySession->xdotool({QStringLiteral("windowactivate"), QString::number(quint64(form->winId()))});
        QTRY_VERIFY(form->isActiveWindow());
        QTRY_VERIFY(!form->isMinimized());
        QTRY_COMPARE(wmState(form->winId()), QByteArray("Normal"));
        // The window manager draws the window growing back to its place; a
        // click meant for a button lands on the desktop until it is there.
        QTRY_VERIFY(frameWhole(form->winId()));
        traySession->moveTo(form->Button4->mapToGlobal(form->Button4->rect().center()));
        QTRY_VERIFY(underPointer() == topLevelOf(form->winId()) || underPointer() == quint64(form->winId()));

        QVERIFY(traySession->startTrayer());
        QTRY_VERIFY(TTrayIcon::areaAvailable());
        for (int round = 1; round <= 2; ++round) {
            clickOn(form->Button4);
            QTRY_VERIFY(!form->isVisible());
            QVERIFY(form->TrayIcon1->Active());
            QTRY_VERIFY(docked(form->TrayIcon1));
            traySession->moveTo(iconArea(form->TrayIcon1).center());
            traySession->click(1);
            QTRY_VERIFY(form->isVisible());
            QTRY_COMPARE(wmState(form->winId()), QByteArray("Normal"));
            QTRY_VERIFY(form->isActiveWindow());
            QVERIFY(!form->isMinimized());
            QVERIFY(!form->TrayIcon1->Active());
            QTRY_VERIFY(inTaskbar(form->winId()));
            QTRY_VERIFY(iconGone());
        }
    }

private:
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<TForm1> form;
};

TRAY_TEST_MAIN(TstTray, true)
#include "tst_tray.moc"
