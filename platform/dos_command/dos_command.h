// Runs a console command as a child process, cuts its output into lines and
// reports each line and the end of the run on the window thread.
// Each run has a worker thread that reads the child's output as fast as it
// comes and appends the lines to ConsoleLines; the window thread is told, once
// for whatever has arrived since it last looked, and then raises OnNewLine for
// each new line in order, a PartialLine for the unfinished one, and
// OnTerminated once per run after the run's last line. A line longer than
// LineCutter::kMaxLine comes as lines of that many bytes, so that no event
// carries more. Destroying the component raises no more events and leaves the
// child running, its output drained into a log file in the user's state
// directory.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/dos_command/console_lines.h"

enum class TOutputType { CompleteLine, PartialLine };

class TDosCommand final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDosCommand)

public:
    explicit TDosCommand(QObject *owner = nullptr);
    ~TDosCommand() override;

    // Display form of the command, also the text of the start-failure message
    // (a long one there as its start and its end around an ellipsis).
    QString CommandLine;
    // What is run: Arguments[0] is the program, started without a shell.
    QStringList Arguments;
    bool InputToOutput = true;
    int MaxTimeAfterBeginning = 0;  // seconds; below 1: no limit
    int MaxTimeAfterLastOutput = 0; // seconds; below 1: no limit

    // Starts a new run of Arguments (nothing when CommandLine is empty) and returns at once.
    // A command that cannot be started raises OnError with CommandLine +
    // " doesn't exist." and no other event; of a CommandLine longer than 403
    // characters the message shows the first and the last 200 around " … ".
    void Execute();
    // The complete lines of the current run. Execute starts a new, empty list;
    // a holder of the previous one keeps it until it lets go.
    TConsoleLinesPtr ConsoleLines() const;

Q_SIGNALS:
    void OnNewLine(QObject *Sender, const QByteArray &NewLine, TOutputType OutputType);
    void OnTerminated(QObject *Sender);
    // A failure the operator must hear of: a run that could not be started, a
    // log that cannot be written, a disk nearly full, a worker that failed. The
    // component shows nothing itself; the owner shows it. Raised on the window
    // thread, outside every other event of the component.
    void OnError(QObject *Sender, const QString &Message);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
