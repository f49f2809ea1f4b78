// Start-up and ending of the program.
#pragma once

#include <QApplication>
#include <functional>
#include <memory>

class TForm1;

// The application object. A failure that escapes a handler's own report (one
// thrown from an event handler of a control, say) is caught here, at the event
// dispatch, and shown in the default error box; the program carries on.
class TApplication final : public QApplication
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TApplication)

public:
    TApplication(int &argc, char **argv);
    ~TApplication() override;
    bool notify(QObject *receiver, QEvent *event) override;
};

namespace startup {

// The first showing: the window centred on the primary screen by its outer
// (frame) size, "Sobre..." in front (the inner notebook, made after the first
// paint, shows "Iniciar").
// The frame's size is known only once the window manager has put it on, so the
// window is centred again then, once.
void showFirstTime(TForm1 *form);

// Everything after the application object: the window made by `create` (a
// failure there is shown and gives exit code 1, the window never shown), Form1,
// the first showing, the message loop and the ending. Returns the exit code.
int run(const std::function<std::unique_ptr<TForm1>()> &create);

} // namespace startup

// Runs the whole program. Returns the exit code.
int quintrelMain(int argc, char **argv);
