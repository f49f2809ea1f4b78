// The desktops people use, for a test's X session in place of openbox with
// trayer: GNOME (GNOME Shell on X11, with the AppIndicator extension's
// notification area when the test wants one, as Ubuntu has it, without as
// Debian has it), GNOME's window manager alone (mutter), and Xfce (xfwm4 with
// xfce4-panel: its taskbar, and its notification area when wanted), or no
// window manager at all (none: nothing minimises a window there). A test runs
// on one when QUINTREL_TEST_DESKTOP names it (gnome, mutter, xfce, none); each
// gets a runtime folder, settings and session bus of its own.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

#include <signal.h>
#include <sys/types.h>

#include "tests/common/patience.h"

class TestDesktop final
{
public:
    enum class Kind { Openbox, Gnome, Mutter, Xfce, None };

    static Kind chosen()
    {
        const QString name = qEnvironmentVariable("QUINTREL_TEST_DESKTOP");
        if (name == u"gnome")
            return Kind::Gnome;
        if (name == u"mutter")
            return Kind::Mutter;
        if (name == u"xfce")
            return Kind::Xfce;
        if (name == u"none")
            return Kind::None;
        return Kind::Openbox;
    }

    // Why the chosen desktop cannot run here (what is not installed); empty when it can.
    static QString missing(bool withTray)
    {
        const Kind kind = chosen();
        QStringList programs{QStringLiteral("dbus-daemon"), QStringLiteral("dbus-send")};
        switch (kind) {
        case Kind::Openbox: return {};
        case Kind::None: break;
        case Kind::Gnome: programs << QStringLiteral("gnome-shell"); break;
        case Kind::Mutter: programs << QStringLiteral("mutter"); break;
        case Kind::Xfce: programs << QStringLiteral("xfwm4") << QStringLiteral("xfce4-panel"); break;
        }
        for (const QString &program : programs)
            if (QStandardPaths::findExecutable(program).isEmpty())
                return QStringLiteral("%1 is not installed").arg(program);
        if (kind == Kind::Gnome && withTray && appIndicator().isEmpty())
            return QStringLiteral("GNOME Shell's AppIndicator extension is not installed");
        if ((kind == Kind::Mutter || kind == Kind::None) && withTray)
            return QStringLiteral("this desktop has no notification area");
        return {};
    }

    explicit TestDesktop(Kind kind) : kind_(kind) {}
    TestDesktop(const TestDesktop &) = delete;
    TestDesktop &operator=(const TestDesktop &) = delete;
    ~TestDesktop()
    {
        stop(panel_);
        stop(windowManager_);
        // What the buses started (xfconfd, the accessibility bus) writes into
        // the desktop's folders as it ends: gone before the folders are.
        for (auto *bus : {&systemBus_, &sessionBus_})
            if (*bus)
                stopAll(descendants(pid_t((*bus)->processId())));
        stop(systemBus_);
        stop(sessionBus_);
    }

    // Starts the desktop on the X display and waits until it is ready: its
    // window manager, and its notification area when asked for; false with
    // the reason (and the desktop's log) when it does not come up within
    // patience::kStart.
    bool start(const QString &display, const QSize &screen, bool withTray, QString *why)
    {
        display_ = display;
        screen_ = screen;
        withTray_ = withTray;
        if (!runtime_.isValid() ||
            !QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            *why = QStringLiteral("no runtime folder for the desktop");
            return false;
        }
        writeSettings();
        // GNOME Shell asks the system bus for much, and runs without all of it.
        if (!startBus(sessionBus_, QStringLiteral("bus"), sessionBusAddress_, why) ||
            (kind_ == Kind::Gnome && !startBus(systemBus_, QStringLiteral("system_bus"), systemBusAddress_, why)))
            return false;
        if (kind_ == Kind::None)
            return true;
        windowManager_ = launch(windowManagerCommand());
        if (!waitFor([this] { return managed(); })) {
            *why = QStringLiteral("%1 did not manage display %2").arg(windowManagerCommand().first(), display_) +
                   said();
            return false;
        }
        if (kind_ == Kind::Xfce)
            return startTray(why);
        if (kind_ == Kind::Gnome && !readyShell()) {
            *why = QStringLiteral("GNOME Shell did not finish its start") + said();
            return false;
        }
        if (kind_ == Kind::Gnome && withTray_ && !waitFor([this] { return trayOwned(); })) {
            *why = QStringLiteral("the AppIndicator extension did not host StatusNotifier items") + said();
            return false;
        }
        return true;
    }

    // The variables of a program on the desktop beyond DISPLAY.
    void addTo(QProcessEnvironment &env) const
    {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBusAddress_);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    void exportEnvironment() const
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBusAddress_.toLocal8Bit());
        qunsetenv("WAYLAND_DISPLAY");
    }

    // The notification area goes away and comes back: GNOME's with its
    // extension, Xfce's with its panel.
    bool stopTray()
    {
        if (kind_ == Kind::Gnome)
            return shellCall(QStringLiteral("org.gnome.Shell.Extensions.DisableExtension"), appIndicatorUuid());
        stop(panel_);
        return true;
    }
    bool startTray(QString *why)
    {
        if (kind_ == Kind::Gnome) {
            if (shellCall(QStringLiteral("org.gnome.Shell.Extensions.EnableExtension"), appIndicatorUuid()) &&
                waitFor([this] { return trayOwned(); }))
                return true;
            *why = QStringLiteral("the AppIndicator extension did not come back") + said();
            return false;
        }
        if (kind_ != Kind::Xfce) {
            *why = QStringLiteral("this desktop has no notification area");
            return false;
        }
        panel_ = launch({QStringLiteral("xfce4-panel")});
        // Ready once its window is there, and its notification area (where
        // asked for) hosts items: Qt then gives its icon to that host.
        if (waitFor([this] {
                return !xdotool({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("xfce4-panel")})
                            .trimmed()
                            .isEmpty() &&
                       (!withTray_ || trayOwned());
            }))
            return true;
        *why = QStringLiteral("xfce4-panel did not come up on display %1").arg(display_) + said();
        return false;
    }
    // A StatusNotifier host is on the desktop's bus.
    bool trayOwned() const
    {
        return busSend({QStringLiteral("--print-reply"), QStringLiteral("--dest=org.kde.StatusNotifierWatcher"),
                        QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                        QStringLiteral("string:org.kde.StatusNotifierWatcher"),
                        QStringLiteral("string:IsStatusNotifierHostRegistered")})
            .contains("boolean true");
    }

    // The strip of the screen where the desktop's panel shows the icons of its
    // notification area, away from what changes by itself there (a clock, the
    // taskbar's buttons).
    QRect iconStrip() const
    {
        const int left = screen_.width() * 3 / 5;
        if (kind_ == Kind::Gnome)
            return QRect(left, 0, screen_.width() - left, kGnomeTopBar);
        if (kind_ == Kind::Xfce)
            return QRect(left, screen_.height() - kXfcePanel, screen_.width() - left, kXfcePanel);
        return {};
    }

private:
    static constexpr int kGnomeTopBar = 32;
    static constexpr int kXfcePanel = 26;

    // The extension's folder, under one of the names its packages give it.
    static QString appIndicator()
    {
        for (const QString &uuid : {QStringLiteral("ubuntu-appindicators@ubuntu.com"),
                                    QStringLiteral("appindicatorsupport@rgcjonas.gmail.com")}) {
            const QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                         QStringLiteral("gnome-shell/extensions/") + uuid,
                                                         QStandardPaths::LocateDirectory);
            if (!found.isEmpty())
                return uuid;
        }
        return {};
    }
    static QString appIndicatorUuid() { return QStringLiteral("string:") + appIndicator(); }

    QString path(const QString &name) const { return runtime_.filePath(name); }

    // Settings of the desktop's own, written before it starts: GNOME's through
    // GLib's keyfile back end (no dconf), Xfce's in its configuration files.
    void writeSettings() const
    {
        if (kind_ == Kind::Gnome || kind_ == Kind::Mutter) {
            QDir().mkpath(path(QStringLiteral("config/glib-2.0/settings")));
            QFile keyfile(path(QStringLiteral("config/glib-2.0/settings/keyfile")));
            keyfile.open(QIODevice::WriteOnly);
            const QString extensions = withTray_ ? QStringLiteral("['%1']").arg(appIndicator())
                                                 : QStringLiteral("@as []");
            // No welcome tour over the windows, no overview when the pointer
            // passes the top-left corner.
            keyfile.write(QStringLiteral("[org/gnome/shell]\nenabled-extensions=%1\n"
                                         "welcome-dialog-last-shown-version='999'\n"
                                         "[org/gnome/desktop/interface]\nenable-hot-corners=false\n")
                              .arg(extensions)
                              .toUtf8());
        }
        if (kind_ == Kind::Xfce) {
            const QString folder = path(QStringLiteral("config/xfce4/xfconf/xfce-perchannel-xml"));
            QDir().mkpath(folder);
            QFile panel(folder + QStringLiteral("/xfce4-panel.xml"));
            panel.open(QIODevice::WriteOnly);
            panel.write(xfcePanel());
        }
    }

    // One panel along the bottom: the taskbar, and the notification area at
    // its right end when asked for.
    QByteArray xfcePanel() const
    {
        const QByteArray trayId = withTray_ ? "<value type=\"int\" value=\"3\"/>" : "";
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<channel name=\"xfce4-panel\" version=\"1.0\">\n"
               " <property name=\"configver\" type=\"int\" value=\"2\"/>\n"
               " <property name=\"panels\" type=\"array\">\n"
               "  <value type=\"int\" value=\"1\"/>\n"
               "  <property name=\"panel-1\" type=\"empty\">\n"
               "   <property name=\"position\" type=\"string\" value=\"p=8;x=0;y=0\"/>\n"
               "   <property name=\"length\" type=\"uint\" value=\"100\"/>\n"
               "   <property name=\"position-locked\" type=\"bool\" value=\"true\"/>\n"
               "   <property name=\"icon-size\" type=\"uint\" value=\"16\"/>\n"
               "   <property name=\"size\" type=\"uint\" value=\"" +
               QByteArray::number(kXfcePanel) +
               "\"/>\n"
               "   <property name=\"plugin-ids\" type=\"array\">\n"
               "    <value type=\"int\" value=\"1\"/><value type=\"int\" value=\"2\"/>" +
               trayId +
               "\n"
               "   </property>\n"
               "  </property>\n"
               " </property>\n"
               " <property name=\"plugins\" type=\"empty\">\n"
               "  <property name=\"plugin-1\" type=\"string\" value=\"tasklist\"/>\n"
               "  <property name=\"plugin-2\" type=\"string\" value=\"separator\">\n"
               "   <property name=\"expand\" type=\"bool\" value=\"true\"/>\n"
               "   <property name=\"style\" type=\"uint\" value=\"0\"/>\n"
               "  </property>\n"
               "  <property name=\"plugin-3\" type=\"string\" value=\"systray\"/>\n"
               " </property>\n"
               "</channel>\n";
    }

    QStringList windowManagerCommand() const
    {
        switch (kind_) {
        case Kind::Gnome:
            return {QStringLiteral("gnome-shell"), QStringLiteral("--x11"), QStringLiteral("--replace"),
                    QStringLiteral("--sm-disable")};
        case Kind::Mutter:
            return {QStringLiteral("mutter"), QStringLiteral("--x11"), QStringLiteral("--replace"),
                    QStringLiteral("--sm-disable")};
        case Kind::Xfce: return {QStringLiteral("xfwm4"), QStringLiteral("--replace")};
        case Kind::Openbox:
        case Kind::None: break;
        }
        return {QStringLiteral("openbox")};
    }

    // The environment the desktop's own programs run in (and the services its
    // bus starts for them).
    QProcessEnvironment environment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"),
                   kind_ == Kind::Xfce ? QStringLiteral("XFCE") : QStringLiteral("GNOME"));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("SESSION_MANAGER"));
        if (!sessionBusAddress_.isEmpty())
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBusAddress_);
        if (!systemBusAddress_.isEmpty())
            env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBusAddress_);
        return env;
    }

    std::unique_ptr<QProcess> launch(const QStringList &command) const
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment());
        p->setStandardOutputFile(path(QStringLiteral("desktop.log")), QIODevice::Append);
        p->setStandardErrorFile(path(QStringLiteral("desktop.log")), QIODevice::Append);
        p->start(command.first(), command.mid(1));
        p->waitForStarted(patience::kStart);
        return p;
    }

    QByteArray log() const
    {
        QFile f(path(QStringLiteral("desktop.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // "; the desktop wrote: '...'" with the end of its log, if anything.
    QString said() const
    {
        const QByteArray text = log().right(2000).trimmed();
        return text.isEmpty() ? QString()
                              : QStringLiteral("; the desktop wrote: '%1'").arg(QString::fromLocal8Bit(text));
    }

    // A bus of the desktop's own; a "session" configuration stands in for the
    // system bus too.
    bool startBus(std::unique_ptr<QProcess> &bus, const QString &socket, QString &address, QString *why)
    {
        bus = std::make_unique<QProcess>();
        bus->setProcessEnvironment(environment());
        bus->setStandardErrorFile(QProcess::nullDevice()); // its notes on fd limits and the like
        bus->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nosyslog"),
                    QStringLiteral("--address=unix:path=") + path(socket), QStringLiteral("--print-address=1")});
        QByteArray out;
        const QDeadlineTimer deadline(patience::kStart);
        while (!out.contains('\n') && !deadline.hasExpired()) {
            if (bus->waitForReadyRead(200))
                out += bus->readAllStandardOutput();
            else if (bus->state() == QProcess::NotRunning)
                break;
        }
        address = QString::fromLocal8Bit(out).trimmed();
        if (address.isEmpty())
            *why = QStringLiteral("dbus-daemon did not start for the desktop");
        return !address.isEmpty();
    }

    QByteArray run(const QString &program, const QStringList &args) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        p.waitForFinished(patience::kWait);
        return p.readAllStandardOutput();
    }
    QByteArray xdotool(const QStringList &args) const { return run(QStringLiteral("xdotool"), args); }
    QByteArray busSend(const QStringList &args) const
    {
        return run(QStringLiteral("dbus-send"), QStringList{QStringLiteral("--session")} + args);
    }

    bool managed() const
    {
        return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains("window id");
    }

    bool shellCall(const QString &method, const QString &argument) const
    {
        return busSend({QStringLiteral("--print-reply"), QStringLiteral("--dest=org.gnome.Shell"),
                        QStringLiteral("/org/gnome/Shell"), method, argument})
            .contains("method return");
    }
    // The shell's overview: "true", "false", or empty while the shell does not answer.
    QByteArray overview() const
    {
        const QByteArray out = busSend(
            {QStringLiteral("--print-reply"), QStringLiteral("--dest=org.gnome.Shell"),
             QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
             QStringLiteral("string:org.gnome.Shell"), QStringLiteral("string:OverviewActive")});
        return out.contains("boolean true") ? "true" : out.contains("boolean false") ? "false" : "";
    }
    // The shell starts into its overview, over every window, and takes no
    // keyboard shortcut until its start is complete (it says so in its log):
    // the desktop is ready once it has started and the overview has gone.
    bool readyShell() const
    {
        if (!waitFor([this] { return log().contains("GNOME Shell started at"); }))
            return false;
        return waitFor([this] {
            busSend({QStringLiteral("--print-reply"), QStringLiteral("--dest=org.gnome.Shell"),
                     QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                     QStringLiteral("string:org.gnome.Shell"), QStringLiteral("string:OverviewActive"),
                     QStringLiteral("variant:boolean:false")});
            return overview() == "false";
        });
    }

    template <typename F>
    static bool waitFor(F condition, int msecs = patience::kStart)
    {
        return patience::until(condition, msecs, 100);
    }

    // The processes below `parent`, children before their children.
    static std::vector<pid_t> descendants(pid_t parent)
    {
        std::vector<pid_t> found;
        if (parent <= 0)
            return found;
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(parent));
        if (!children.open(QIODevice::ReadOnly))
            return found;
        for (const QByteArray &pid : children.readAll().split(' '))
            if (const pid_t child = pid_t(pid.toInt()); child > 0) {
                found.push_back(child);
                const std::vector<pid_t> below = descendants(child);
                found.insert(found.end(), below.begin(), below.end());
            }
        return found;
    }

    // Asks each to end and waits until it has, killing what is left at the end.
    static void stopAll(const std::vector<pid_t> &pids)
    {
        for (const pid_t pid : pids)
            ::kill(pid, SIGTERM);
        const auto alive = [&] {
            for (const pid_t pid : pids)
                if (QFile::exists(QStringLiteral("/proc/%1").arg(pid)))
                    return true;
            return false;
        };
        const QDeadlineTimer deadline(10000);
        while (alive() && !deadline.hasExpired())
            QThread::msleep(20);
        for (const pid_t pid : pids)
            if (QFile::exists(QStringLiteral("/proc/%1").arg(pid)))
                ::kill(pid, SIGKILL);
    }

    static void stop(std::unique_ptr<QProcess> &p)
    {
        if (!p || p->state() == QProcess::NotRunning)
            return;
        p->terminate();
        if (!p->waitForFinished(10000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

    Kind kind_;
    QTemporaryDir runtime_;
    QString display_;
    QSize screen_;
    bool withTray_ = false;
    QString sessionBusAddress_;
    QString systemBusAddress_;
    std::unique_ptr<QProcess> sessionBus_;
    std::unique_ptr<QProcess> systemBus_;
    std::unique_ptr<QProcess> windowManager_;
    std::unique_ptr<QProcess> panel_;
};
