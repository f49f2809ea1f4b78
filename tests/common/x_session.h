// An X session of a test's own: Xvfb on a display it picks itself, openbox,
// and (optionally) trayer as notification-area host; or, when the test runs on
// another desktop, that desktop (tests/common/desktop_session.h). Tests that
// click at screen positions, move the focus, look for windows by name or kill
// the tray host must not share a display with tests running beside them.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDebug>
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
#include <QThread>
#include <memory>

#include "tests/common/desktop_session.h"

class XSession final
{
public:
    XSession() = default;
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;
    ~XSession()
    {
        desktop_.reset();
        stopTrayer();
        stop(openbox_);
        stop(xvfb_);
    }

    // Starts Xvfb with a screen of the given size and openbox (waits for
    // both), and trayer when asked.
    bool start(bool withTrayer) { return start(QSize(1280, 1024), withTrayer); }
    bool start(QSize screen = QSize(1280, 1024), bool withTrayer = false)
    {
        xvfb_ = std::make_unique<QProcess>();
        xvfb_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -displayfd: the server takes a free display itself and tells us which.
        xvfb_->start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")});
        QByteArray out;
        const QDeadlineTimer deadline(20000);
        // A loaded machine may take longer than one wait to bring the server up.
        while (!out.contains('\n') && !deadline.hasExpired()) {
            if (xvfb_->waitForReadyRead(200))
                out += xvfb_->readAllStandardOutput();
            else if (xvfb_->state() == QProcess::NotRunning)
                break;
        }
        bool ok = false;
        const int n = out.trimmed().toInt(&ok);
        if (!ok) {
            qWarning("Xvfb did not report a display (output: '%s')", out.constData());
            return false;
        }
        display_ = QStringLiteral(":%1").arg(n);
        if (TestDesktop::chosen() != TestDesktop::Kind::Openbox) {
            desktop_ = std::make_unique<TestDesktop>(TestDesktop::chosen());
            return desktop_->start(display_, screen, withTrayer);
        }
        openbox_ = launch(QStringLiteral("openbox"), {});
        if (!waitFor([this] {
                return run(QStringLiteral("xprop"),
                           {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains("window id");
            })) {
            qWarning("openbox did not manage display %s", qPrintable(display_));
            return false;
        }
        return !withTrayer || startTrayer();
    }

    bool startTrayer()
    {
        if (desktop_)
            return desktop_->startTray();
        trayer_ = launch(QStringLiteral("trayer"),
                         {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                          QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                          QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                          QStringLiteral("24")});
        // The host is ready once it owns the tray selection of screen 0.
        return waitFor([this] { return trayOwned(); });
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
    QByteArray run(const QString &program, const QStringList &args, int msecs = 20000) const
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
    static bool waitFor(F condition, int msecs = 20000)
    {
        const QDeadlineTimer deadline(msecs);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
        return true;
    }

private:
    std::unique_ptr<QProcess> launch(const QString &program, const QStringList &args) const
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment());
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        p->start(program, args);
        p->waitForStarted();
        return p;
    }

    static void stop(std::unique_ptr<QProcess> &p)
    {
        if (!p)
            return;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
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

    QString display_;
    std::unique_ptr<TestDesktop> desktop_;
    QImage panelAtStart_;
    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> openbox_;
    std::unique_ptr<QProcess> trayer_;
};
