// The registry's diagnostics: why a key could not be opened, read or written,
// beyond the status or the error the caller gets. "quintrel.registry", silent
// unless QT_LOGGING_RULES asks for it ("quintrel.registry.info=true").
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRegistry)
