#include "app/startup.h"

#include <QApplication>
#include <QIcon>
#include <memory>

#include "app/principal.h"
#include "platform/error_report.h"

int quintrelMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quintrel/mainicon.ico")));
    QApplication::setApplicationName(QStringLiteral("Quintrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quintrel"));

    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>();
    } catch (const std::exception &e) {
        error_report::show(e);
        return 1;
    }
    Form1 = form.get();
    form->show();
    app.exec();
    form->destroyWindow();
    form.reset();
    Form1 = nullptr;
    return 0;
}
