#include "app/principal.h"

#include <QApplication>
#include <QWindow>

#include "platform/tray_icon/tray_icon.h"
#include "platform/widgets/desktop_look.h"

namespace {

// Back on screen as a normal, active window. Qt on X11 writes a minimising
// into the window's initial-state hint and leaves it there when the window
// manager restores the window, so that the next mapping would bring it back
// minimised; a state change of the hidden window (which the window manager
// takes no notice of) has Qt write the hint anew. Only then: a compositor that
// reads the state as the window is mapped (weston's XWayland) may take the
// passing maximised state for the one to show.
void showRestored(QWidget &window, bool hintSaysMinimised)
{
    if (hintSaysMinimised) {
        const Qt::WindowStates state = window.windowState() & ~Qt::WindowMinimized;
        window.setWindowState(state ^ Qt::WindowMaximized);
        window.setWindowState(state);
    }
    window.setVisible(true);
    window.raise();
    window.activateWindow();
}

} // namespace

// "Esconder": the icon into the notification area, the window (and with it its
// taskbar entry) out of sight.
void TForm1::Button4Click(QObject *)
{
    // Without a notification area nothing could bring a hidden window back, nor
    // close the program; the taskbar can restore a minimised one. No icon then,
    // so that none turns up later beside the restored window.
    if (!TTrayIcon::areaAvailable()) {
        minimiseOutOfSight();
        return;
    }
    keptPlace_ = geometry();
    TrayIcon1->SetActive(true);
    setVisible(false);
}

// Minimised, for the desktop to bring back by its own means (its taskbar, its
// overview, its window switcher). The frame offers minimising only while the
// window is minimised this way (see backFromMinimised).
void TForm1::minimiseOutOfSight()
{
    // The window is on screen, its button was just pressed: a minimising that
    // the window manager refused may still be Qt's idea of the window's state,
    // and would make the request below none.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    desktop_look::offerMinimising(*this, true);
    showMinimized();
    minimisedByHiding_ = true;
}

// Every change of the window's state: once it is no longer minimised, however
// it came back, its frame is the dialog frame again.
void TForm1::backFromMinimised()
{
    if (!isMinimized())
        desktop_look::offerMinimising(*this, false);
}

// A click on the icon: the window back where it was, then the icon away.
void TForm1::TrayIcon1Click(QObject *)
{
    // Asked for again where it was as it went: GNOME's window manager leaves a
    // window it withdraws at the corner of the frame it had, Qt takes that for
    // the window's own place, and the window would come back a title bar higher.
    if (!isVisible() && keptPlace_.isValid())
        setGeometry(keptPlace_);
    // Qt gives the focus back to the control that had it.
    showRestored(*this, minimisedByHiding_);
    minimisedByHiding_ = false;
    // Brought back soon after it was put away, Qt on X11 has not yet taken
    // the focus from the window (it waits a moment for the focus to return),
    // so the focus coming back is no change to it and the widgets stay
    // inactive. Tell them what the window system already knows.
    if (QGuiApplication::focusWindow() == windowHandle() && QApplication::activeWindow() != this) {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QApplication::setActiveWindow(this);
        QT_WARNING_POP
    }
    TrayIcon1->SetActive(false);
}
