// The console component's own diagnostics: where it gives up quietly (no
// keeper, a hand-over that fails, old logs left in place). Off unless asked
// for, e.g. QT_LOGGING_RULES="quintrel.console=true".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcConsole)
