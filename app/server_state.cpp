#include "app/server_state.h"

#include <QPushButton>

#include "app/principal.h"
#include "platform/tray_icon/tray_icon.h"
#include "platform/widgets/image_list.h"
#include "platform/widgets/rich_edit.h"

namespace server_state {

void enterRunning(TForm1 &form)
{
    form.ImageList1->GetIcon(1, form.TrayIcon1->Icon());
    form.Button6->setEnabled(false);
    form.Button7->setEnabled(true);
}

void enterStopped(TForm1 &form)
{
    form.Button6->setEnabled(true);
    form.Button7->setEnabled(false);
    form.ImageList1->GetIcon(0, form.TrayIcon1->Icon());
}

} // namespace server_state

void TForm1::DosCommand1Terminated(QObject *) { server_state::enterStopped(*this); }

void TForm1::WebBrowser1DocumentComplete(QObject *, QObject *, const QUrl &)
{
    // Only the view: the next line of the run brings the whole log back.
    RichEdit1->Clear();
    server_state::enterStopped(*this);
}
