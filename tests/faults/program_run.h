// The real program, started as the operator starts it, on an X session of the
// test's own (clicks at window positions must not land in another test's
// window), with a settings store and a state folder of the test's own, and
// driven with xdotool as a user would.
#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <sys/stat.h>

#include "tests/common/patience.h"
#include "tests/common/tray_session.h"

namespace faults {

// A store file holding the seven settings (the password in plain text, which
// the program takes as it stands).
inline bool writeSettings(const QString &configHome, const QString &z2, const QString &python, const QString &http,
                          const QString &password = QStringLiteral("secret"))
{
    const QString folder = configHome + QStringLiteral("/Quintrel");
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const auto quoted = [](QString s) -> QString {
        s.replace(u'\\', QStringLiteral("\\\\"));
        s.replace(u'"', QStringLiteral("\\\""));
        return u'"' + s + u'"';
    };
    const QString text = QString() +
                         QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\Quintrel]\r\n") +
                         QStringLiteral("\"administrador\"=\"admin\"\r\n") + QStringLiteral("\"z2.py\"=") + quoted(z2) +
                         QStringLiteral("\r\n") + QStringLiteral("\"python.exe\"=") + quoted(python) +
                         QStringLiteral("\r\n") + QStringLiteral("\"HTTP\"=") + quoted(http) + QStringLiteral("\r\n") +
                         QStringLiteral("\"FTP\"=\"-\"\r\n\"WebDAV\"=\"-\"\r\n") + QStringLiteral("\"coisinha\"=") +
                         quoted(password) + QStringLiteral("\r\n");
    QFile f(folder + QStringLiteral("/HKEY_LOCAL_MACHINE.reg"));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return f.write(text.toUtf8()) > 0;
}

class ProgramRun
{
public:
    explicit ProgramRun(const TraySession &session) : session_(session) {}
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;
    ~ProgramRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Starts the program with its store and state under `home` and the extra
    // environment; true once its window is mapped and active.
    bool start(const QString &home, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), session_.display());
        for (const QString &k : extra.keys())
            env.insert(k, extra.value(k));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(QUINTREL_BINARY_DIR "/quintrel"), {});
        if (!process.waitForStarted(10000))
            return false;
        const QString pid = QString::number(process.processId());
        // The form itself: the visible window of the process with the title.
        // Waited for as QTRY_VERIFY waits, in a function that returns a value.
        QDeadlineTimer deadline(patience::kStart);
        for (;;) {
            window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                              QStringLiteral("--name"), QStringLiteral("^Quintrel$")})
                         .split('\n')
                         .value(0);
            if (!window.isEmpty())
                break;
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(50);
        }
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)});
        return true;
    }

    // A click at a point of the form (its own coordinates, as in its layout).
    void click(int x, int y)
    {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)});
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::fromLatin1(window),
                 QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    }
    // The buttons below the pages, at their places in the form.
    void clickIniciar() { click(48 + 37, 268 + 12); }
    void clickFechar() { click(273 + 37, 268 + 12); }

    QProcess process;
    QByteArray window;

private:
    QByteArray xdotool(const QStringList &args) const { return session_.xdotool(args).trimmed(); }
    const TraySession &session_;
};

} // namespace faults
