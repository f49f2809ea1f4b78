// The real program on a real X server with a window manager: its window is
// centred by its frame (at the top-left corner on a screen too small for it),
// it carries its icon, the close box ends it with exit code 0, each start is a
// window of its own, and Qt's options on the command line change nothing.
// Without a window system it ends with exit code 1.
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include <utility>

#include "app/placement.h"
#include "tests/common/patience.h"
#include "tests/common/window_session.h"

namespace {

struct Program
{
    QTemporaryDir config;
    QTemporaryDir state;
    QProcess process;
};

} // namespace

class tst_WindowProcess : public QObject
{
    Q_OBJECT

    // Starts the program on the session and returns the id of its window.
    QString start(const WindowSession &session, Program &program, const QStringList &args = {})
    {
        auto env = session.environment();
        // The settings store and the state folder of this run only.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), program.config.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), program.state.path());
        program.process.setProcessEnvironment(env);
        program.process.setProcessChannelMode(QProcess::ForwardedChannels);
        program.process.start(QStringLiteral(QUINTREL_BINARY_DIR "/quintrel"), args);
        if (!program.process.waitForStarted())
            return QString();
        QStringList windows;
        WindowSession::waitFor(
            [&] {
                windows = session.windowsOf(program.process.processId());
                return windows.size() == 1 && session.frameExtents(windows.first()).size() == 4;
            },
            patience::kStart);
        if (windows.size() != 1) {
            const QString pid = QString::number(program.process.processId());
            qWarning("the program's window did not show: %d mapped named windows; its windows: %s; the client list: %s",
                     int(windows.size()),
                     session.xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"), pid})
                         .simplified()
                         .constData(),
                     session.run(QStringLiteral("wmctrl"), {QStringLiteral("-l"), QStringLiteral("-p")})
                         .simplified()
                         .constData());
        }
        return windows.size() == 1 ? windows.first() : QString();
    }

    // Closes the window as its close box does: the window manager asks the
    // program to close it (WM_DELETE_WINDOW).
    static void closeBox(const WindowSession &session, const QString &window)
    {
        session.run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window});
    }

    // The window's client area as it shows on the screen, its pixels as RGB.
    static QByteArray picture(const WindowSession &session, const QString &window)
    {
        return session.run(QStringLiteral("import"),
                           {QStringLiteral("-silent"), QStringLiteral("-window"), window, QStringLiteral("-depth"),
                            QStringLiteral("8"), QStringLiteral("rgb:-")});
    }

    // The picture of the window once the window is active and shows the same
    // twice in a row (empty if it never settles).
    static QByteArray settledPicture(const WindowSession &session, const QString &window)
    {
        QByteArray before;
        QByteArray now;
        const bool settled = WindowSession::waitFor([&] {
            before = std::exchange(now, picture(session, window));
            return session.xdotool({QStringLiteral("getactivewindow")}).trimmed() == window.toLatin1() &&
                   !now.isEmpty() && now == before;
        });
        return settled ? now : QByteArray();
    }

    // An X display number that no server serves.
    static QString deadDisplay()
    {
        for (int n = 900;; ++n) {
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
                !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                return QStringLiteral(":%1").arg(n);
        }
    }

    static bool endsWithZero(Program &program)
    {
        return program.process.waitForFinished(30000) && program.process.exitStatus() == QProcess::NormalExit &&
               program.process.exitCode() == 0;
    }

private Q_SLOTS:
    void centredByItsFrame_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::newRow("1280x1024") << QSize(1280, 1024);
        QTest::newRow("800x600") << QSize(800, 600);
        QTest::newRow("narrow 320x600") << QSize(320, 600);
        QTest::newRow("low 640x200") << QSize(640, 200);
        QTest::newRow("small 300x200") << QSize(300, 200);
    }

    void centredByItsFrame()
    {
        QFETCH(QSize, screen);
        WindowSession session;
        QVERIFY(session.start(screen));
        Program program;
        const QString window = start(session, program);
        QVERIFY(!window.isEmpty());

        // By the frame's extents as the window manager has them by then: some
        // (xfwm4) announce a guess of them first.
        QSize outer;
        QPoint frame;
        const auto centredClient = [&] {
            const QList<int> extents = session.frameExtents(window); // left, right, top, bottom
            outer = QSize(397 + extents.value(0) + extents.value(1), 294 + extents.value(2) + extents.value(3));
            frame = placement::centred(QRect(QPoint(0, 0), screen), outer);
            return QRect(frame + QPoint(extents.value(0), extents.value(2)), QSize(397, 294));
        };
        QTRY_COMPARE(session.clientArea(window), centredClient());
        if (screen.width() < outer.width() || screen.height() < outer.height())
            QVERIFY(frame.x() == 0 || frame.y() == 0);

        closeBox(session, window);
        QVERIFY(endsWithZero(program));
    }

    void notResizable()
    {
        WindowSession session;
        QVERIFY(session.start());
        Program program;
        const QString window = start(session, program);
        QVERIFY(!window.isEmpty());
        // The window manager offers neither resizing nor maximising: the
        // window's smallest and largest size are both its own.
        const QByteArray hints = session.run(QStringLiteral("xprop"),
                                             {QStringLiteral("-id"), window, QStringLiteral("WM_NORMAL_HINTS")});
        QVERIFY2(hints.contains("minimum size: 397 by 294"), hints.constData());
        QVERIFY2(hints.contains("maximum size: 397 by 294"), hints.constData());
        QByteArray actions;
        QVERIFY(WindowSession::waitFor([&] {
            actions = session.run(QStringLiteral("xprop"),
                                  {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
            return actions.contains("_NET_WM_ACTION_CLOSE");
        }));
        QVERIFY2(!actions.contains("_NET_WM_ACTION_RESIZE"), actions.constData());
        QVERIFY2(!actions.contains("_NET_WM_ACTION_MAXIMIZE"), actions.constData());
        // Nor does the window ask for a minimise or maximise box (Motif hints:
        // functions move, resize-as-fixed and close only).
        const QByteArray motif = session.run(QStringLiteral("xprop"),
                                             {QStringLiteral("-id"), window, QStringLiteral("_MOTIF_WM_HINTS")});
        const QList<QByteArray> fields = motif.mid(motif.indexOf('=') + 1).split(',');
        QVERIFY2(fields.size() >= 3, motif.constData());
        bool ok = false;
        const uint functions = fields[1].trimmed().toUInt(&ok, 16);
        QVERIFY(ok);
        QCOMPARE(functions & 0x18u, 0u); // MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE
        QVERIFY(functions & 0x20u);      // MWM_FUNC_CLOSE

        closeBox(session, window);
        QVERIFY(endsWithZero(program));
    }

    // The program's icon (read beside the making of the window) is on the
    // window for the window manager's frame and the taskbar.
    void carriesItsIcon()
    {
        WindowSession session;
        QVERIFY(session.start());
        Program program;
        const QString window = start(session, program);
        QVERIFY(!window.isEmpty());
        const QByteArray icon = session.run(QStringLiteral("xprop"),
                                            {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_ICON")});
        QVERIFY2(icon.contains("Icon (32 x 32)"), icon.left(200).constData());

        closeBox(session, window);
        QVERIFY(endsWithZero(program));
    }

    // Without a window system the window cannot be made: the program ends
    // with exit code 1 and says why, in its own words and then Qt's (which
    // alone ended it with an abort, exit code 134).
    void withoutAWindowSystem_data()
    {
        QTest::addColumn<QString>("display"); // empty: none given
        QTest::newRow("no display at all") << QString();
        QTest::newRow("a display nobody serves") << deadDisplay();
    }
    void withoutAWindowSystem()
    {
        QFETCH(QString, display);
        Program program;
        QTemporaryDir runtime; // without a Wayland compositor's socket
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            env.remove(QString::fromLatin1(name));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), program.config.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), program.state.path());
        program.process.setProcessEnvironment(env);
        program.process.start(QStringLiteral(QUINTREL_BINARY_DIR "/quintrel"), {});
        QVERIFY(program.process.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(program.process.readAllStandardError());
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 1);
        const qsizetype ours = err.indexOf(
            QStringLiteral("Quintrel: não foi possível criar a janela: nenhum sistema de janelas pôde ser aberto"));
        QVERIFY2(ours >= 0, qPrintable(err));
        QVERIFY2(err.indexOf(QStringLiteral("no Qt platform plugin could be initialized")) > ours, qPrintable(err));
    }

    void secondStartIsIndependent()
    {
        WindowSession session;
        QVERIFY(session.start());
        Program first;
        Program second;
        const QString firstWindow = start(session, first);
        const QString secondWindow = start(session, second);
        QVERIFY(!firstWindow.isEmpty());
        QVERIFY(!secondWindow.isEmpty());
        QVERIFY(firstWindow != secondWindow);

        closeBox(session, firstWindow);
        QVERIFY(endsWithZero(first));
        // The second goes on with its window on screen.
        QCOMPARE(second.process.state(), QProcess::Running);
        QCOMPARE(session.windowsOf(second.process.processId()), QStringList{secondWindow});

        closeBox(session, secondWindow);
        QVERIFY(endsWithZero(second));
    }

    // The program reads no argument: started with Qt's own options (right to
    // left, another style) its window is the same, to the pixel, as without.
    void qtOptionsChangeNothing()
    {
        WindowSession session;
        QVERIFY(session.start());
        QByteArray plain;
        {
            Program program;
            const QString window = start(session, program);
            QVERIFY(!window.isEmpty());
            plain = settledPicture(session, window);
            closeBox(session, window);
            QVERIFY(endsWithZero(program));
        }
        QCOMPARE(plain.size(), qsizetype(397 * 294 * 3));

        Program program;
        const QString window = start(session, program,
                                     {QStringLiteral("-reverse"), QStringLiteral("-style"), QStringLiteral("Windows")});
        QVERIFY(!window.isEmpty());
        const bool same = WindowSession::waitFor([&] { return picture(session, window) == plain; });
        closeBox(session, window);
        QVERIFY(endsWithZero(program));
        QVERIFY(same);
    }
};

int main(int argc, char **argv)
{
    const QString missing = TestDesktop::missing(false);
    if (!missing.isEmpty()) {
        std::printf("SKIP: %s\n", qPrintable(missing));
        return 77;
    }
    QCoreApplication app(argc, argv);
    tst_WindowProcess tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_window_process.moc"
