// Closes every default error box as soon as it shows, keeping what it said.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

// Polls every 10 ms for the active modal widget, so it needs a running event loop, which a box's
// own exec() supplies while the test is blocked in it.
class ErrorBoxes final
{
public:
    ErrorBoxes()
    {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->objectName() != QLatin1String("ErrorBox"))
                return;
            // Text and caption are read before the click closes the box.
            texts << box->text();
            captions << box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start(10);
    }
    ErrorBoxes(const ErrorBoxes &) = delete;
    ErrorBoxes &operator=(const ErrorBoxes &) = delete;

    QStringList texts;
    QStringList captions;

private:
    QTimer timer_;
};
