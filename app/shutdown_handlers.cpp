#include "app/principal.h"

#include <QLineEdit>

#include "platform/web_browser/web_browser.h"
#include "server/shutdown_address.h"

namespace {

// Read at the moment of the request, so unsaved edits take effect.
void sendShutdownRequest(TForm1 &form)
{
    const QString user = form.Edit1->text();
    const QString password = form.Edit7->text(); // the real text, not the "*" shown
    const QString port = form.Edit4->text();
    form.WebBrowser1->Navigate(shutdown_address::build(user, password, port));
}

} // namespace

void TForm1::Button7Click(QObject *) { sendShutdownRequest(*this); }

void TForm1::Button8Click(QObject *)
{
    sendShutdownRequest(*this);
    // Ends the program; the destruction of the window sends the request again.
    close();
}

void TForm1::FormDestroy(QObject *) { sendShutdownRequest(*this); }
