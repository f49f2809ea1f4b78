// Start-up probe: with QUINTREL_BENCH_T0_NS (monotonic ns taken just before
// exec) in the environment, the process prints the time from then to the
// first mapping of a window on the display server and to the end of the first
// paint of any widget, and ends.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#ifdef _WIN32
#include <windows.h>
#endif

namespace bench {

class FirstPaint final : public QObject, public QAbstractNativeEventFilter
{
public:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (!paintSeen_ && e->type() == QEvent::Expose && o->isWindowType() && static_cast<QWindow *>(o)->isExposed())
            return deliverExpose(o, e);
        if (!paintSeen_ && e->type() == QEvent::Paint && onScreen(o)) {
            paintSeen_ = true;
            // A paint outside an exposure: timed as soon as the event loop is
            // back, before any other work the program has queued.
            if (!inExpose_)
                QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
        }
        return false;
    }

    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        paintS_ = sinceStart();
        report();
        return true;
    }

    // The window mapped: X's MapNotify (which Qt asks for on its windows), on
    // Windows the window's position change that shows it.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (mapS_ >= 0)
            return false;
#ifdef _WIN32
        if (eventType == "windows_generic_MSG") {
            const MSG *msg = static_cast<const MSG *>(message);
            if (msg->message == WM_WINDOWPOSCHANGED &&
                (reinterpret_cast<const WINDOWPOS *>(msg->lParam)->flags & SWP_SHOWWINDOW))
                mapS_ = sinceStart();
        }
#else
        constexpr std::uint8_t kXcbMapNotify = 19;
        if (eventType == "xcb_generic_event_t" && (*static_cast<const std::uint8_t *>(message) & 0x7f) == kXcbMapNotify)
            mapS_ = sinceStart();
#endif
        return false;
    }

private:
    // Qt paints a window and hands the picture to the display server while it
    // handles its exposure: delivered here, the end of that is the end of the
    // first paint, before any other event of the same batch (the activation, say).
    bool deliverExpose(QObject *window, QEvent *e)
    {
        inExpose_ = true;
        window->event(e);
        inExpose_ = false;
        if (paintSeen_) {
            paintS_ = sinceStart();
            report();
        }
        return true;
    }

    // A paint for the screen, not one into a picture of the widget (QWidget::render).
    static bool onScreen(QObject *o)
    {
        if (!o->isWidgetType())
            return false;
        const QWindow *window = static_cast<QWidget *>(o)->window()->windowHandle();
        return window && window->isExposed();
    }

    void report()
    {
        std::printf("{\"mode\":\"startup\",\"map_s\":%.6f,\"first_paint_s\":%.6f}\n", mapS_, paintS_);
        std::fflush(stdout);
        std::_Exit(0);
    }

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

    bool paintSeen_ = false;
    bool inExpose_ = false;
    double mapS_ = -1;
    double paintS_ = -1;
};

} // namespace bench

static void installFirstPaintProbe()
{
    if (std::getenv("QUINTREL_BENCH_T0_NS")) {
        auto *probe = new bench::FirstPaint;
        QCoreApplication::instance()->installEventFilter(probe);
        QCoreApplication::instance()->installNativeEventFilter(probe);
    }
}
Q_COREAPP_STARTUP_FUNCTION(installFirstPaintProbe)
