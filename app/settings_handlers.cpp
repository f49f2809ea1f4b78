#include "app/principal.h"

#include <QLineEdit>

#include "platform/widgets/open_dialog.h"
#include "settings/settings_io.h"

namespace {

settings_io::Fields fields(TForm1 &f) { return {f.Edit1, f.Edit2, f.Edit3, f.Edit4, f.Edit5, f.Edit6, f.Edit7}; }

void pick(TOpenDialog &dialog, const QString &fileName, const QString &filter, QLineEdit *target)
{
    // Both set on every run, so the other picker's last choice never carries over.
    dialog.FileName = fileName;
    dialog.Filter = filter;
    if (dialog.Execute()) {
        target->setText(dialog.FileName);
        // Chosen by the operator as much as typed: a save writes it.
        target->setModified(true);
    }
}

} // namespace

void TForm1::FormActivate(QObject *) { settings_io::load(fields(*this)); }

void TForm1::Button5Click(QObject *) { settings_io::load(fields(*this)); }

void TForm1::Button1Click(QObject *) { settings_io::save(fields(*this)); }

void TForm1::Button2Click(QObject *) { pick(*OpenDialog1, QStringLiteral("z2.py"), QStringLiteral("*.py"), Edit2); }

void TForm1::Button3Click(QObject *)
{
    pick(*OpenDialog1, QStringLiteral("python.exe"), QStringLiteral("*.exe"), Edit3);
}
