#include "server/server_state.h"

#include "app/principal.h"

namespace server_state {
void enterRunning(TForm1 &) {}
void enterStopped(TForm1 &) {}
}

void TForm1::DosCommand1Terminated(QObject *) {}
void TForm1::WebBrowser1DocumentComplete(QObject *, QObject *, const QUrl &) {}
