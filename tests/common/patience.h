// How long the tests wait for what another process, a server or the window
// system does. The bounds are for a machine of two cores busy with other work,
// where a wait of QtTest's own default (5 s) runs out before a window manager
// has put a frame on, a child has started or an X round trip has come back. A
// bound is never a measure: a wait ends as soon as its condition holds, and a
// test that passes takes no longer for it.
//
// Every test program gets this header ahead of its own (tests/CMakeLists.txt),
// so that the QTRY_ macros without a bound of their own (QTRY_VERIFY,
// QTRY_COMPARE, QTRY_COMPARE_EQ ...) wait patience::kWait. The functions with
// a default bound of their own (QTest::qWaitFor, qWaitForWindowExposed,
// qWaitForWindowActive, QSignalSpy::wait) are given patience::kWait where they
// are called.
#pragma once

#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>
#include <QtTest/qtestcase.h>

namespace patience {

// A condition of the test's own process, a child or the window system. A
// QTRY_ check that fails waits twice as long again before it reports (QtTest
// tells the bound that would have done): the tests' TIMEOUTs leave room for it.
inline constexpr int kWait = 20000;
// One start of a server (Xvfb, a window manager, a tray host, weston, a bus)
// until it answers.
inline constexpr int kStart = 60000;
// Starts of a server, each on a fresh one, before a test gives up: a start can
// lose a race on a busy machine (see tests/common/x_session.h).
inline constexpr int kStarts = 3;

// Polls a condition where no event loop may run (a session's servers being
// started or looked at), every `stepMs`, until it holds or `msecs` have gone.
template <typename F>
bool until(F condition, int msecs, int stepMs)
{
    const QDeadlineTimer deadline(msecs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(stepMs);
    }
    return true;
}

} // namespace patience

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, patience::kWait)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, patience::kWait)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, patience::kWait)
#undef QTRY_COMPARE_EQ
#define QTRY_COMPARE_EQ(left, right) QTRY_COMPARE_EQ_WITH_TIMEOUT(left, right, patience::kWait)
#undef QTRY_COMPARE_NE
#define QTRY_COMPARE_NE(left, right) QTRY_COMPARE_NE_WITH_TIMEOUT(left, right, patience::kWait)
#undef QTRY_COMPARE_LT
#define QTRY_COMPARE_LT(left, right) QTRY_COMPARE_LT_WITH_TIMEOUT(left, right, patience::kWait)
#undef QTRY_COMPARE_LE
#define QTRY_COMPARE_LE(left, right) QTRY_COMPARE_LE_WITH_TIMEOUT(left, right, patience::kWait)
#undef QTRY_COMPARE_GT
#define QTRY_COMPARE_GT(left, right) QTRY_COMPARE_GT_WITH_TIMEOUT(left, right, patience::kWait)
#undef QTRY_COMPARE_GE
#define QTRY_COMPARE_GE(left, right) QTRY_COMPARE_GE_WITH_TIMEOUT(left, right, patience::kWait)
