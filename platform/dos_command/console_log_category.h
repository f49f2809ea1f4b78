// The console component's diagnostics, off unless QT_LOGGING_RULES turns on
// "quintrel.console".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcConsole)
