// An X session of a test's own: Xvfb on a display it picks itself, openbox,
// and (optionally) trayer as notification-area host; or, when the test runs on
// another desktop, that desktop (tests/common/desktop_session.h). Tests that
// click at screen positions, move the focus, look for windows by name or kill
// the tray host must not share a display with tests running beside them.
//
// On a busy machine a start can lose a race (the window manager never takes
// the display, the tray host never takes its selection): the session then
// starts again on a fresh server, and says why with what the servers wrote.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "tests/common/desktop_session.h"
#include "tests/common/patience.h"

class XSession final
{
public:
    XSession() = default;
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;
    ~XSession() { stopAll(); }

    // Starts Xvfb with a screen of the given size and openbox (waits for
    // both), and trayer when asked; each up to patience::kStarts times.
    bool start(bool withTrayer) { return start(QSize(1280, 1024), withTrayer); }
    bool start(QSize screen = QSize(1280, 1024), bool withTrayer = false)
    {
        withTrayer_ = withTrayer;
        for (int attempt = 1; attempt <= patience::kStarts; ++attempt) {
            QString why;
            if (startOnce(screen, &why) && (!withTrayer || startTrayerOnce(&why)))
                return true;
            qWarning("X session, start %d of %d: %s", attempt, patience::kStarts, qPrintable(why));
            stopAll();
        }
        return false;
    }

    // (Re)starts the tray host on the running session.
    bool startTrayer()
    {
        for (int attempt = 1; attempt <= patience::kStarts; ++attempt) {
            QString why;
            if (startTrayerOnce(&why))
                return true;
            qWarning("trayer, start %d of %d: %s", attempt, patience::kStarts, qPrintable(why));
            stopTrayer();
        }
        return false;
    }

    void stopTrayer()
    {
        if (desktop_)
            desktop_->stopTray();
        stop(trayer_);
    }

    bool trayOwned() const
    {
        if (desktop_)
            return desktop_->trayOwned();
        return !run(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")})
                    .trimmed()
                    .isEmpty();
    }

    QString display() const { return display_; }

    // xdotool with the session's display; returns its standard output.
    QByteArray xdotool(const QStringList &args) const { return run(QStringLiteral("xdotool"), args); }

    void moveTo(QPoint p) const
    {
        xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
    }
    // One or more clicks of `button` (1 left, 2 middle, 3 right) where the pointer is.
    void click(int button, int repeat = 1) const
    {
        xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(repeat),
                 QStringLiteral("--delay"), QStringLiteral("40"), QString::number(button)});
    }
    void press(int button) const { xdotool({QStringLiteral("mousedown"), QString::number(button)}); }
    void release(int button) const { xdotool({QStringLiteral("mouseup"), QString::number(button)}); }

    // Output of a tool run against the session's display.
    QByteArray run(const QString &program, const QStringList &args, int msecs = patience::kWait) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        p.waitForFinished(msecs);
        return p.readAllStandardOutput();
    }

    // The environment of a program on this display (Qt programs on xcb).
    QProcessEnvironment environment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (desktop_)
            desktop_->addTo(env);
        return env;
    }

    // Puts the session into this process's environment, before QApplication
    // connects to it.
    void exportEnvironment() const
    {
        qputenv("DISPLAY", display_.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        if (desktop_)
            desktop_->exportEnvironment();
    }

    // Keeps the desktop's icon strip as it is before any icon of the test's
    // is in it; this process is on the display by then.
    void keepPanel() { panelAtStart_ = panel(); }

    // Where the desktop's panel shows a notification icon now: the part of its
    // icon strip that differs from the strip kept by keepPanel (empty on
    // openbox, where Qt docks the icon as a window of its own and knows its place).
    QRect iconInPanel() const
    {
        const QImage now = panel();
        if (now.isNull() || now.size() != panelAtStart_.size())
            return {};
        QRect changed;
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x)
                if (now.pixel(x, y) != panelAtStart_.pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
        return changed.isEmpty() ? QRect() : changed.translated(desktop_->iconStrip().topLeft());
    }

    // The mapped top-level windows of a process, as X window ids.
    QStringList windowsOf(qint64 pid) const
    {
        const QByteArray out = run(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                                    QStringLiteral("^Quintrel$")});
        return QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The window's client area on the screen (xwininfo) and its frame's extents
    // (left, right, top, bottom) as the window manager announces them.
    QRect clientArea(const QString &window) const
    {
        return area(run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}));
    }
    // The client area that an xwininfo report gives (-1 for what it lacks).
    static QRect area(const QByteArray &info)
    {
        return QRect(field(info, "Absolute upper-left X:"), field(info, "Absolute upper-left Y:"),
                     field(info, "Width:"), field(info, "Height:"));
    }
    QList<int> frameExtents(const QString &window) const
    {
        const QByteArray out = run(QStringLiteral("xprop"),
                                   {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")});
        const qsizetype eq = out.indexOf('=');
        QList<int> extents;
        if (eq < 0)
            return extents;
        for (const QByteArray &part : out.mid(eq + 1).split(','))
            extents << part.trimmed().toInt();
        return extents;
    }

    // The number after a label of an xwininfo report (-1 where it lacks it).
    static int field(const QByteArray &info, const char *name)
    {
        const qsizetype at = info.indexOf(name);
        if (at < 0)
            return -1;
        const qsizetype start = at + qsizetype(qstrlen(name));
        return info.mid(start, info.indexOf('\n', start) - start).trimmed().toInt();
    }

    // Polls a condition of the session while no event loop may run.
    template <typename F>
    static bool waitFor(F condition, int msecs = patience::kWait)
    {
        return patience::until(condition, msecs, 50);
    }

private:
    // Xvfb, then openbox on its display; false with the reason, the servers'
    // own output in it, when either does not come up within patience::kStart.
    bool startOnce(QSize screen, QString *why)
    {
        logs_ = std::make_unique<QTemporaryDir>();
        xvfb_ = std::make_unique<QProcess>();
        xvfb_->setStandardErrorFile(logPath(QStringLiteral("Xvfb")));
        // -displayfd: the server takes a free display itself and tells us which.
        // -noreset: by default the server starts over whenever its last client
        // leaves, and a client that connects meanwhile is refused; the first
        // look for the window manager (xprop) could leave before openbox had
        // connected, and openbox then failed ("Failed to open the display").
        xvfb_->start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                      QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")});
        QByteArray out;
        const QDeadlineTimer deadline(patience::kStart);
        while (!out.contains('\n') && !deadline.hasExpired()) {
            if (xvfb_->waitForReadyRead(200))
                out += xvfb_->readAllStandardOutput();
            else if (xvfb_->state() == QProcess::NotRunning)
                break;
        }
        bool ok = false;
        const int n = out.trimmed().toInt(&ok);
        if (!ok) {
            *why = QStringLiteral("Xvfb did not report a display (%1; output: '%2')%3")
                       .arg(state(*xvfb_), QString::fromLocal8Bit(out), said(QStringLiteral("Xvfb")));
            return false;
        }
        display_ = QStringLiteral(":%1").arg(n);
        if (TestDesktop::chosen() != TestDesktop::Kind::Openbox) {
            desktop_ = std::make_unique<TestDesktop>(TestDesktop::chosen());
            return desktop_->start(display_, screen, withTrayer_, why);
        }
        openbox_ = launch(QStringLiteral("openbox"), {});
        if (!waitFor([this] { return wmManages() || ended(*openbox_); }, patience::kStart) || !wmManages()) {
            *why = QStringLiteral("openbox did not manage display %1 (%2)%3%4")
                       .arg(display_, state(*openbox_), said(QStringLiteral("openbox")), said(QStringLiteral("Xvfb")));
            return false;
        }
        return true;
    }

    bool startTrayerOnce(QString *why)
    {
        if (desktop_)
            return desktop_->trayOwned() || desktop_->startTray(why);
        trayer_ = launch(QStringLiteral("trayer"),
                         {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                          QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                          QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                          QStringLiteral("24")});
        // The host is ready once it owns the tray selection of screen 0.
        if (waitFor([this] { return trayOwned() || ended(*trayer_); }, patience::kStart) && trayOwned())
            return true;
        *why = QStringLiteral("trayer did not take the notification area of display %1 (%2)%3")
                   .arg(display_, state(*trayer_), said(QStringLiteral("trayer")));
        return false;
    }

    // The window manager has announced itself on the root window.
    bool wmManages() const
    {
        return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains("window id");
    }

    QString logPath(const QString &program) const { return logs_->filePath(program + QStringLiteral(".log")); }

    // "; <program> wrote: '...'" with what the program wrote to its log, if anything.
    QString said(const QString &program) const
    {
        QFile log(logPath(program));
        if (!log.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray text = log.readAll().trimmed();
        return text.isEmpty() ? QString()
                              : QStringLiteral("; %1 wrote: '%2'").arg(program, QString::fromLocal8Bit(text));
    }

    // Whether a program has ended (without an event loop to tell it).
    static bool ended(QProcess &p) { return p.state() == QProcess::NotRunning || p.waitForFinished(0); }

    static QString state(const QProcess &p)
    {
        if (p.state() != QProcess::NotRunning)
            return QStringLiteral("still running");
        if (p.error() == QProcess::FailedToStart)
            return QStringLiteral("could not start: ") + p.errorString();
        return p.exitStatus() == QProcess::CrashExit ? QStringLiteral("it died")
                                                     : QStringLiteral("it ended with exit code %1").arg(p.exitCode());
    }

    // A program on the session's display, its output (standard and error) in its log.
    std::unique_ptr<QProcess> launch(const QString &program, const QStringList &args) const
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment());
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setStandardOutputFile(logPath(program));
        p->start(program, args);
        p->waitForStarted(patience::kStart);
        return p;
    }

    void stopAll()
    {
        desktop_.reset();
        stopTrayer();
        stop(openbox_);
        stop(xvfb_);
    }

    static void stop(std::unique_ptr<QProcess> &p)
    {
        if (!p)
            return;
        p->terminate();
        if (!p->waitForFinished(10000)) {
            p->kill();
            p->waitForFinished(10000);
        }
        p.reset();
    }

    // The desktop's icon strip as the screen shows it.
    QImage panel() const
    {
        const QRect strip = desktop_ ? desktop_->iconStrip() : QRect();
        QScreen *screen = QGuiApplication::primaryScreen();
        if (strip.isEmpty() || !screen)
            return {};
        return screen->grabWindow(0, strip.x(), strip.y(), strip.width(), strip.height()).toImage();
    }

    std::unique_ptr<QTemporaryDir> logs_;
    QString display_;
    std::unique_ptr<TestDesktop> desktop_;
    bool withTrayer_ = false;
    QImage panelAtStart_;
    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> openbox_;
    std::unique_ptr<QProcess> trayer_;
};
