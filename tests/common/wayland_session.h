// A Wayland desktop of a test's own, as GNOME and KDE sessions are: weston on
// its headless back end with XWayland, a session bus of its own with a
// StatusNotifier host on it (tests/fixtures/sni_watcher.cpp), each in a runtime
// folder of its own. Set up before QApplication connects to a display.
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

class WaylandSession final
{
public:
    WaylandSession() = default;
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;
    ~WaylandSession()
    {
        // weston ends its XWayland itself.
        stop(weston_);
        stop(watcher_);
        stop(bus_);
    }

    // The first program of the session that is not installed (empty when all are).
    static QString missing()
    {
        for (const char *program : {"weston", "Xwayland", "dbus-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return QString::fromLatin1(program);
        return {};
    }

    bool start(QSize screen = QSize(1280, 1024))
    {
        if (!runtime_.isValid() ||
            !QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        return startBus() && startWatcher() && startWeston(screen);
    }

    // Puts the session into this process's environment: Qt chooses its window
    // system from what it finds there.
    void exportEnvironment() const
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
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
        p.waitForFinished(20000);
        return p.readAllStandardOutput();
    }

    // The StatusNotifier items the host holds (bus names), newest last.
    static QStringList trayItems()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        // The host is another process: waiting for its answer holds nothing up.
        const QDBusMessage reply = tester().call(get, QDBus::Block, 10000);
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

    QProcessEnvironment environment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(busAddress_));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    // Reads a process's standard output until a line matches.
    static QRegularExpressionMatch waitForLine(QProcess &p, const QRegularExpression &line)
    {
        QByteArray out;
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            const QRegularExpressionMatch m = line.match(QString::fromLocal8Bit(out));
            if (m.hasMatch())
                return m;
            if (!p.waitForReadyRead(200) && p.state() == QProcess::NotRunning)
                break;
            out += p.readAllStandardOutput();
        }
        qWarning("%s did not say it is ready (output: '%s')", qPrintable(p.program()), out.constData());
        return {};
    }

    bool startBus()
    {
        bus_ = std::make_unique<QProcess>();
        bus_->setProcessEnvironment(environment());
        bus_->setStandardErrorFile(QProcess::nullDevice()); // its notes on fd limits and the like
        bus_->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nosyslog"),
                     QStringLiteral("--address=unix:path=") + runtime_.filePath(QStringLiteral("bus")),
                     QStringLiteral("--print-address=1")});
        const auto m = waitForLine(*bus_, QRegularExpression(QStringLiteral("^(unix:\\S+)\\n")));
        busAddress_ = m.captured(1).toLatin1();
        return !busAddress_.isEmpty();
    }

    bool startWatcher()
    {
        watcher_ = std::make_unique<QProcess>();
        watcher_->setProcessEnvironment(environment());
        watcher_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watcher_->start(QStringLiteral(QUINTREL_SNI_WATCHER), {});
        return waitForLine(*watcher_, QRegularExpression(QStringLiteral("^ready\\n"))).hasMatch();
    }

    // weston logs "xserver listening on display :N" once XWayland's sockets
    // are up (the server itself starts at the first X client).
    bool startWeston(QSize screen)
    {
        const QString log = runtime_.filePath(QStringLiteral("weston.log"));
        weston_ = std::make_unique<QProcess>();
        weston_->setProcessEnvironment(environment());
        weston_->setStandardOutputFile(QProcess::nullDevice());
        weston_->setStandardErrorFile(runtime_.filePath(QStringLiteral("weston.err")));
        weston_->start(QStringLiteral("weston"),
                       {QStringLiteral("--no-config"), QStringLiteral("--backend=headless-backend.so"),
                        QStringLiteral("--use-pixman"), QStringLiteral("--width=%1").arg(screen.width()),
                        QStringLiteral("--height=%1").arg(screen.height()),
                        QStringLiteral("--socket=") + QString::fromLatin1(kSocket), QStringLiteral("--xwayland"),
                        QStringLiteral("--idle-time=0"), QStringLiteral("--log=") + log});
        const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)"));
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && weston_->state() != QProcess::NotRunning) {
            QFile f(log);
            if (f.open(QIODevice::ReadOnly)) {
                const auto m = listening.match(QString::fromLocal8Bit(f.readAll()));
                if (m.hasMatch() && QFile::exists(runtime_.filePath(QString::fromLatin1(kSocket)))) {
                    display_ = m.captured(1);
                    return true;
                }
            }
            QThread::msleep(50);
        }
        QFile err(runtime_.filePath(QStringLiteral("weston.err")));
        err.open(QIODevice::ReadOnly);
        qWarning("weston did not start (its errors: '%s')", err.readAll().constData());
        return false;
    }

    static void stop(std::unique_ptr<QProcess> &p)
    {
        if (!p || p->state() == QProcess::NotRunning)
            return;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

    QTemporaryDir runtime_;
    QByteArray busAddress_;
    QString display_;
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> watcher_;
    std::unique_ptr<QProcess> weston_;
};
