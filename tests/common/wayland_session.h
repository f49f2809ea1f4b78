// A Wayland desktop of a test's own, as GNOME and KDE sessions are: weston on
// its headless back end with XWayland, a session bus of its own with a
// StatusNotifier host on it (tests/fixtures/sni_watcher.cpp), each in a runtime
// folder of its own. Set up before QApplication connects to a display.
//
// A start that does not come up (a server that never says it is ready) is
// tried again with fresh servers in a fresh folder, and each failure is told
// with what the servers wrote.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "tests/common/patience.h"

class WaylandSession final
{
public:
    WaylandSession() = default;
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;
    ~WaylandSession() { stopAll(); }

    // The first program of the session that is not installed (empty when all are).
    static QString missing()
    {
        for (const char *program : {"weston", "weston-debug", "Xwayland", "dbus-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return QString::fromLatin1(program);
        return {};
    }

    bool start(QSize screen = QSize(1280, 1024))
    {
        for (int attempt = 1; attempt <= patience::kStarts; ++attempt) {
            QString why;
            if (startOnce(screen, &why))
                return true;
            qWarning("Wayland session, start %d of %d: %s", attempt, patience::kStarts, qPrintable(why));
            stopAll();
        }
        return false;
    }

    // Puts the session into this process's environment: Qt chooses its window
    // system from what it finds there.
    void exportEnvironment() const
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_->path()));
        qputenv("WAYLAND_DISPLAY", kSocket);
        qputenv("DISPLAY", display_.toLatin1());
        qputenv("XDG_SESSION_TYPE", "wayland");
        qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_);
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("XDG_SESSION_DESKTOP");
    }

    QString display() const { return display_; }

    // An xwininfo report of an X window on the session's XWayland.
    QByteArray xwininfo(const QStringList &args) const
    {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xwininfo"), args);
        p.waitForFinished(patience::kWait);
        return p.readAllStandardOutput();
    }

    // Where the compositor shows a top-level window of this title on its
    // screen, as weston's own scene has it (weston-debug prints it): the view
    // of its frame, the shadow weston draws round it included. Null while the
    // compositor shows no such window.
    QRect view(const QString &title) const
    {
        QProcess p;
        auto env = environment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(kSocket));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")});
        p.waitForFinished(patience::kWait);
        // "View 0 (role ..., top-level window 'Quintrel', 0x...):" and on the
        // next line "position: (409, 333) -> (882, 724)".
        const QRegularExpression line(QStringLiteral("top-level window '%1'.*\\n\\s*position: \\((-?\\d+), "
                                                     "(-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)")
                                          .arg(QRegularExpression::escape(title)));
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(p.readAllStandardOutput()));
        if (!m.hasMatch())
            return QRect();
        return QRect(QPoint(m.captured(1).toInt(), m.captured(2).toInt()),
                     QPoint(m.captured(3).toInt() - 1, m.captured(4).toInt() - 1));
    }

    // The StatusNotifier items the host holds (bus names), newest last.
    static QStringList trayItems()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        // The host is another process: waiting for its answer holds nothing up.
        const QDBusMessage reply = tester().call(get, QDBus::Block, patience::kWait);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant().toStringList();
    }

    // Activates an item as a click on it does: its Activate(x, y), sent from a
    // connection of its own so that the call goes through the bus and the item's
    // process answers it on its window thread. Does not wait for the answer.
    static void activate(const QString &item)
    {
        QDBusMessage click = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                            QStringLiteral("org.kde.StatusNotifierItem"),
                                                            QStringLiteral("Activate"));
        click << 0 << 0;
        tester().asyncCall(click);
    }

private:
    static constexpr const char *kSocket = "wayland-quintrel-test";

    static QDBusConnection tester()
    {
        return QDBusConnection::connectToBus(QString::fromLatin1(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                             QStringLiteral("quintrel-test-tray-user"));
    }

    bool startOnce(QSize screen, QString *why)
    {
        runtime_ = std::make_unique<QTemporaryDir>();
        if (!runtime_->isValid() ||
            !QFile::setPermissions(runtime_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            *why = QStringLiteral("no runtime folder");
            return false;
        }
        return startBus(why) && startWatcher(why) && startWeston(screen, why);
    }

    QProcessEnvironment environment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_->path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(busAddress_));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    // "; <file> holds: '...'" for a file of the runtime folder that holds anything.
    QString said(const QString &name) const
    {
        QFile f(runtime_->filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray text = f.readAll().trimmed();
        return text.isEmpty() ? QString() : QStringLiteral("; %1 holds: '%2'").arg(name, QString::fromLocal8Bit(text));
    }

    // Reads a process's standard output until a line matches; sets `why` if none did.
    static QRegularExpressionMatch waitForLine(QProcess &p, const QRegularExpression &line, QString *why)
    {
        QByteArray out;
        const QDeadlineTimer deadline(patience::kStart);
        while (!deadline.hasExpired()) {
            const QRegularExpressionMatch m = line.match(QString::fromLocal8Bit(out));
            if (m.hasMatch())
                return m;
            if (!p.waitForReadyRead(200) && p.state() == QProcess::NotRunning)
                break;
            out += p.readAllStandardOutput();
        }
        *why = QStringLiteral("%1 did not say it is ready (%2; output: '%3')")
                   .arg(p.program(),
                        p.state() == QProcess::NotRunning ? QStringLiteral("it ended")
                                                          : QStringLiteral("still running"),
                        QString::fromLocal8Bit(out));
        return {};
    }

    bool startBus(QString *why)
    {
        bus_ = std::make_unique<QProcess>();
        bus_->setProcessEnvironment(environment());
        bus_->setStandardErrorFile(runtime_->filePath(QStringLiteral("dbus-daemon.err")));
        bus_->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nosyslog"),
                     QStringLiteral("--address=unix:path=") + runtime_->filePath(QStringLiteral("bus")),
                     QStringLiteral("--print-address=1")});
        const auto m = waitForLine(*bus_, QRegularExpression(QStringLiteral("^(unix:\\S+)\\n")), why);
        busAddress_ = m.captured(1).toLatin1();
        if (busAddress_.isEmpty())
            *why += said(QStringLiteral("dbus-daemon.err"));
        return !busAddress_.isEmpty();
    }

    bool startWatcher(QString *why)
    {
        watcher_ = std::make_unique<QProcess>();
        watcher_->setProcessEnvironment(environment());
        watcher_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watcher_->start(QStringLiteral(QUINTREL_SNI_WATCHER), {});
        return waitForLine(*watcher_, QRegularExpression(QStringLiteral("^ready\\n")), why).hasMatch();
    }

    // weston logs "xserver listening on display :N" once XWayland's sockets
    // are up (the server itself starts at the first X client). --debug lets
    // weston-debug read its scene (view()).
    bool startWeston(QSize screen, QString *why)
    {
        const QString log = runtime_->filePath(QStringLiteral("weston.log"));
        weston_ = std::make_unique<QProcess>();
        weston_->setProcessEnvironment(environment());
        weston_->setStandardOutputFile(QProcess::nullDevice());
        weston_->setStandardErrorFile(runtime_->filePath(QStringLiteral("weston.err")));
        weston_->start(QStringLiteral("weston"),
                       {QStringLiteral("--no-config"), QStringLiteral("--backend=headless-backend.so"),
                        QStringLiteral("--use-pixman"), QStringLiteral("--width=%1").arg(screen.width()),
                        QStringLiteral("--height=%1").arg(screen.height()),
                        QStringLiteral("--socket=") + QString::fromLatin1(kSocket), QStringLiteral("--xwayland"),
                        QStringLiteral("--idle-time=0"), QStringLiteral("--debug"), QStringLiteral("--log=") + log});
        const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)"));
        const QDeadlineTimer deadline(patience::kStart);
        while (!deadline.hasExpired() && weston_->state() != QProcess::NotRunning) {
            QFile f(log);
            if (f.open(QIODevice::ReadOnly)) {
                const auto m = listening.match(QString::fromLocal8Bit(f.readAll()));
                if (m.hasMatch() && QFile::exists(runtime_->filePath(QString::fromLatin1(kSocket)))) {
                    display_ = m.captured(1);
                    return true;
                }
            }
            weston_->waitForFinished(50);
        }
        *why = QStringLiteral("weston did not start (%1)%2%3")
                   .arg(weston_->state() == QProcess::NotRunning ? QStringLiteral("it ended")
                                                                 : QStringLiteral("still running"),
                        said(QStringLiteral("weston.err")), said(QStringLiteral("weston.log")));
        return false;
    }

    void stopAll()
    {
        // weston ends its XWayland itself.
        stop(weston_);
        stop(watcher_);
        stop(bus_);
    }

    static void stop(std::unique_ptr<QProcess> &p)
    {
        if (!p)
            return;
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
        p.reset();
    }

    std::unique_ptr<QTemporaryDir> runtime_;
    QByteArray busAddress_;
    QString display_;
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> watcher_;
    std::unique_ptr<QProcess> weston_;
};
