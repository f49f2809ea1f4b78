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
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                const long long now = ts.tv_sec * 1000000000LL + ts.tv_nsec;
                std::printf("{\"mode\":\"startup\",\"first_paint_s\":%.6f}\n",
                            static_cast<double>(now - std::atoll(std::getenv("QUINTREL_BENCH_T0_NS"))) / 1e9);
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    bool done_ = false;
};

} // namespace bench

static void installFirstPaintProbe()
{
    if (std::getenv("QUINTREL_BENCH_T0_NS"))
        QCoreApplication::instance()->installEventFilter(new bench::FirstPaint);
}
Q_COREAPP_STARTUP_FUNCTION(installFirstPaintProbe)
