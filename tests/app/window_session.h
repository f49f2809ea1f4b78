// An X session of the window tests' own: Xvfb with a screen of the size asked
// for, on a display it picks itself, and the openbox window manager. Tests that
// move the focus or look for windows by name keep to their own display, so
// that tests running beside them cannot interfere.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>

class WindowSession final
{
public:
    WindowSession() = default;
    WindowSession(const WindowSession &) = delete;
    WindowSession &operator=(const WindowSession &) = delete;
    ~WindowSession()
    {
        stop(openbox_);
        stop(xvfb_);
    }

    bool start(QSize screen = QSize(1280, 1024))
    {
        xvfb_ = std::make_unique<QProcess>();
        xvfb_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -displayfd: the server takes a free display and tells us which one.
        xvfb_->start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray out;
        const QDeadlineTimer deadline(20000);
        while (!out.contains('\n') && !deadline.hasExpired() && xvfb_->waitForReadyRead(1000))
            out += xvfb_->readAllStandardOutput();
        bool ok = false;
        const int n = out.trimmed().toInt(&ok);
        if (!ok)
            return false;
        display_ = QStringLiteral(":%1").arg(n);
        openbox_ = std::make_unique<QProcess>();
        openbox_->setProcessEnvironment(environment());
        openbox_->setStandardOutputFile(QProcess::nullDevice());
        openbox_->setStandardErrorFile(QProcess::nullDevice());
        openbox_->start(QStringLiteral("openbox"), {});
        // The window manager is up once it has announced itself on the root window.
        return waitFor([this] {
            return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains("window id");
        });
    }

    QString display() const { return display_; }

    QProcessEnvironment environment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

    // Standard output of a tool run against this display.
    QByteArray run(const QString &program, const QStringList &args, int msecs = 20000) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        p.waitForFinished(msecs);
        return p.readAllStandardOutput();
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
        const QByteArray info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        return QRect(field(info, "Absolute upper-left X:"), field(info, "Absolute upper-left Y:"),
                     field(info, "Width:"), field(info, "Height:"));
    }
    QList<int> frameExtents(const QString &window) const
    {
        const QByteArray out =
            run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")});
        const qsizetype eq = out.indexOf('=');
        QList<int> extents;
        if (eq < 0)
            return extents;
        for (const QByteArray &part : out.mid(eq + 1).split(','))
            extents << part.trimmed().toInt();
        return extents;
    }

    // Polls a condition while no event loop may run.
    template<typename F>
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
    static int field(const QByteArray &info, const char *name)
    {
        const qsizetype at = info.indexOf(name);
        if (at < 0)
            return -1;
        const qsizetype start = at + qsizetype(qstrlen(name));
        return info.mid(start, info.indexOf('\n', start) - start).trimmed().toInt();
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

    QString display_;
    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> openbox_;
};
