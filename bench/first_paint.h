// Start-up probe: with QUINTREL_BENCH_T0_NS (monotonic ns taken just before
// exec) in the environment, the first paint of any widget prints the time
// since then and ends the process.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#ifdef _WIN32
#include <windows.h>
#endif

namespace bench {

class FirstPaint final : public QObject
{
public:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (!done_ && e->type() == QEvent::Paint && o->isWidgetType()) {
            done_ = true;
            // After the paint has been done and handed to the X server.
            QTimer::singleShot(0, this, [] {
                std::printf("{\"mode\":\"startup\",\"first_paint_s\":%.6f}\n", sinceStart());
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    // Seconds from the start of the process to now.
    static double sinceStart()
    {
#ifdef _WIN32
        // From the creation of the process, which the system records: under Wine the
        // clock of the script that starts it is not this one.
        FILETIME created, exited, kernel, user, now;
        GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
        GetSystemTimePreciseAsFileTime(&now);
        const auto ticks = [](FILETIME t) {
            return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        };
        return static_cast<double>(ticks(now) - ticks(created)) / 1e7;
#else
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const long long now = ts.tv_sec * 1000000000LL + ts.tv_nsec;
        return static_cast<double>(now - std::atoll(std::getenv("QUINTREL_BENCH_T0_NS"))) / 1e9;
#endif
    }

    bool done_ = false;
};

} // namespace bench

static void installFirstPaintProbe()
{
    if (std::getenv("QUINTREL_BENCH_T0_NS"))
        QCoreApplication::instance()->installEventFilter(new bench::FirstPaint);
}
Q_COREAPP_STARTUP_FUNCTION(installFirstPaintProbe)
