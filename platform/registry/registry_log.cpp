#include "platform/registry/registry_log.h"

// Warnings and above only: the diagnostics are info and debug messages.
Q_LOGGING_CATEGORY(lcRegistry, "quintrel.registry", QtWarningMsg)
