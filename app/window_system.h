// The arguments the application object is made with: the program's name, and
// the window system the program prefers where the operator has chosen none.
#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace window_system {

// The program's name (the first of `args`, main's arguments) with
// "-platform <preferred>" after it, unless there is no preference or the
// operator chose a window system with QT_QPA_PLATFORM (`chosenByEnvironment`).
// Nothing else of the command line: the program reads no argument, and Qt's
// own options (-reverse, -style, -stylesheet) would change the window.
QList<QByteArray> arguments(const QList<QByteArray> &args, bool chosenByEnvironment,
                            const std::optional<QByteArray> &preferred);

// Keeps the arguments alive, as argc and argv, for as long as the application
// object that is made with them.
class ArgumentVector final
{
public:
    explicit ArgumentVector(QList<QByteArray> args);
    ArgumentVector(const ArgumentVector &) = delete;
    ArgumentVector &operator=(const ArgumentVector &) = delete;

    int &argc() { return argc_; }
    char **argv() { return pointers_.data(); }

private:
    QList<QByteArray> args_;
    QList<char *> pointers_;
    int argc_ = 0;
};

// The arguments of this run: the program's name from main's, with the window
// system the program prefers here (preferred_platform::name) unless the
// operator chose one.
ArgumentVector programArguments(int argc, char **argv);

} // namespace window_system
