#include "platform/widgets/error_report.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/system/exception.h"
#include "platform/widgets/widgets_texts.h"

namespace error_report {

QString displayText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void show(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quintrel"), displayText(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorBox"));
    // With the main window in the tray the box may be the only window on
    // screen; dismissing it must not end the program.
    box.setAttribute(Qt::WA_QuitOnClose, false);
    box.exec();
}

void show(const std::exception &e)
{
    if (const auto *ex = dynamic_cast<const Exception *>(&e))
        show(ex->Message());
    else
        show(QString::fromLocal8Bit(e.what()));
}

void showCurrent()
{
    try {
        throw;
    } catch (const std::exception &e) {
        show(e);
    } catch (...) {
        show(widgets_texts::unexpectedFailure());
    }
}

void guarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (...) {
        showCurrent();
    }
}

} // namespace error_report
