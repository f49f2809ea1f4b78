#include "app/principal.h"

#include <QApplication>
#include <QWindow>

#include "platform/tray_icon/tray_icon.h"

// "Esconder": the icon into the notification area, the window (and with it its
// taskbar entry) out of sight.
void TForm1::Button4Click(QObject *)
{
    // Without a notification area nothing could bring a hidden window back, nor
    // close the program; the taskbar can restore a minimised one. No icon then,
    // so that none turns up later beside the restored window.
    if (!TTrayIcon::AreaAvailable()) {
        showMinimized();
        return;
    }
    TrayIcon1->SetActive(true);
    setVisible(false);
}

// A click on the icon: the window back where it was, then the icon away.
void TForm1::TrayIcon1Click(QObject *)
{
    // Mapping the window again is all it takes: the window manager activates
    // it, and Qt gives the focus back to the control that had it.
    setVisible(true);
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
