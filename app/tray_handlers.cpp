#include "app/principal.h"

#include "platform/tray_icon.h"

// "Esconder": the icon into the notification area, the window (and with it its
// taskbar entry) out of sight.
void TForm1::Button4Click(QObject *)
{
    // Without a notification area nothing could bring a hidden window back, nor
    // close the program; the taskbar can restore a minimised one.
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
    setVisible(true);
    raise();
    activateWindow();
    TrayIcon1->SetActive(false);
}
