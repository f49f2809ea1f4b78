#include "app/principal.h"

#include <QLineEdit>

#include "app/server_state.h"
#include "platform/widgets/rich_edit.h"
#include "server/launch_command.h"

void TForm1::Button6Click(QObject *)
{
    // The fields as they are now, saved or not.
    launch_command::Fields f;
    f.python = Edit3->text();
    f.z2 = Edit2->text();
    f.http = Edit4->text();
    f.ftp = Edit5->text();
    f.webdav = Edit6->text();
    DosCommand1->CommandLine = launch_command::displayForm(f);
    DosCommand1->Arguments = launch_command::arguments(f);
    DosCommand1->Execute();
    server_state::enterRunning(*this);
}

void TForm1::DosCommand1NewLine(QObject *, const QByteArray &, TOutputType)
{
    // The view shows exactly the complete lines of the run; it adds only the new ones.
    RichEdit1->assignLines(DosCommand1->ConsoleLines());
}
