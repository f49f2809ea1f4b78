/*
 * Each command creates one console line store with itself and hands out shared ownership, so the
 * store can outlive the command.
 */
#include "platform/dos_command.h"

struct TDosCommand::Impl { TConsoleLinesPtr lines = std::make_shared<TConsoleLines>(); };
TDosCommand::TDosCommand(QObject *owner) : QObject(owner), d(std::make_unique<Impl>()) {}
TDosCommand::~TDosCommand() = default;
void TDosCommand::Execute() {}
TConsoleLinesPtr TDosCommand::ConsoleLines() const { return d->lines; }
