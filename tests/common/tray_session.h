// The tray tests' X session (with or without a notification-area host) and the
// main() that sets it up before QApplication connects to its display.
#pragma once

#include <cstdio>

#include "tests/common/x_session.h"

using TraySession = XSession;

// The session of the running test, set up by TRAY_TEST_MAIN.
extern TraySession *traySession;

// main() for a test that runs on a session of its own: the session must be up
// before QApplication connects to its display.
#define TRAY_TEST_MAIN(TestObject, withTrayer)                    \
    TraySession *traySession = nullptr;                           \
    int main(int argc, char **argv)                               \
    {                                                             \
        const QString missing = TestDesktop::missing(withTrayer); \
        if (!missing.isEmpty()) {                                 \
            std::printf("SKIP: %s\n", qPrintable(missing));       \
            return 77;                                            \
        }                                                         \
        TraySession session;                                      \
        if (!session.start(withTrayer)) {                         \
            qWarning("could not start the X session");            \
            return 1;                                             \
        }                                                         \
        traySession = &session;                                   \
        session.exportEnvironment();                              \
        QApplication app(argc, argv);                             \
        session.keepPanel();                                      \
        TestObject tc;                                            \
        return QTest::qExec(&tc, argc, argv);                     \
    }
