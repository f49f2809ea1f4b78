// The rules of the console child and its logs that are the same on every
// system; the back ends (console_process_unix.cpp, console_process_win.cpp)
// make only the system calls.
#include "platform/dos_command/console_process.h"

#include "platform/dos_command/console_log_category.h"

// Warnings only by default: the debug and info diagnostics stay silent.
Q_LOGGING_CATEGORY(lcConsole, "quintrel.console", QtWarningMsg)
