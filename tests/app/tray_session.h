// An X session of the test's own: Xvfb on a display it picks itself, openbox,
// and (optionally) trayer as notification-area host. The tray tests click at
// screen positions and kill the tray host, so they must not share a display
// with tests running beside them.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>

class TraySession final
{
public:
    TraySession() = default;
    TraySession(const TraySession &) = delete;
    TraySession &operator=(const TraySession &) = delete;
    ~TraySession()
    {
        stopTrayer();
        stop(openbox_);
        stop(xvfb_);
    }

    // Starts Xvfb and openbox (waits for both), and trayer when asked.
    bool start(bool withTrayer)
    {
        xvfb_ = std::make_unique<QProcess>();
        xvfb_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -displayfd: the server takes a free display itself and tells us which.
        xvfb_->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                              QStringLiteral("-screen"), QStringLiteral("0"),
                                              QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                              QStringLiteral("tcp")});
        QByteArray out;
        const QDeadlineTimer deadline(20000);
        while (!out.contains('\n') && !deadline.hasExpired() && xvfb_->waitForReadyRead(1000))
            out += xvfb_->readAllStandardOutput();
        bool ok = false;
        const int n = out.trimmed().toInt(&ok);
        if (!ok)
            return false;
        display_ = QStringLiteral(":%1").arg(n);
        openbox_ = launch(QStringLiteral("openbox"), {});
        if (!waitFor([this] { return run(QStringLiteral("xprop"), {QStringLiteral("-root"),
                                                                   QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                                         .contains("window id"); }))
            return false;
        return !withTrayer || startTrayer();
    }

    bool startTrayer()
    {
        trayer_ = launch(QStringLiteral("trayer"),
                         {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                          QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                          QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                          QStringLiteral("24")});
        // The host is ready once it owns the tray selection of screen 0.
        return waitFor([this] { return trayOwned(); });
    }

    void stopTrayer() { stop(trayer_); }

    bool trayOwned() const
    {
        return !run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"),
                                                QStringLiteral("trayer")})
                    .trimmed()
                    .isEmpty();
    }

    QString display() const { return display_; }

    // xdotool with the session's display; returns its standard output.
    QByteArray xdotool(const QStringList &args) const { return run(QStringLiteral("xdotool"), args); }

    void moveTo(QPoint p) const
    {
        xdotool({QStringLiteral("mousemove"), QString::number(p.x()),
                 QString::number(p.y())});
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
    QByteArray run(const QString &program, const QStringList &args) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    }

private:
    QProcessEnvironment environment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        return env;
    }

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

    // Polls a condition of the session while no event loop runs yet.
    template<typename F>
    static bool waitFor(F condition)
    {
        const QDeadlineTimer deadline(20000);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    QString display_;
    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> openbox_;
    std::unique_ptr<QProcess> trayer_;
};

// The session of the running test, set up by TRAY_TEST_MAIN.
extern TraySession *traySession;

// main() for a test that runs on a session of its own: the session must be up
// before QApplication connects to its display.
#define TRAY_TEST_MAIN(TestObject, withTrayer)                                                     \
    TraySession *traySession = nullptr;                                                            \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        TraySession session;                                                                       \
        if (!session.start(withTrayer)) {                                                          \
            qWarning("could not start the X session");                                            \
            return 1;                                                                              \
        }                                                                                          \
        traySession = &session;                                                                    \
        qputenv("DISPLAY", session.display().toLocal8Bit());                                      \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                         \
        QApplication app(argc, argv);                                                              \
        TestObject tc;                                                                             \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
