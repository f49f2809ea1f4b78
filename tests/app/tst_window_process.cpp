// The real program on a real X server with a window manager: its window is
// centred by its frame (at the top-left corner on a screen too small for it),
// it carries its icon, the close box ends it with exit code 0, and each start
// is a window of its own.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
    QString start(const WindowSession &session, Program &program)
    {
        auto env = session.environment();
        // The settings store and the state folder of this run only.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), program.config.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), program.state.path());
        program.process.setProcessEnvironment(env);
        program.process.setProcessChannelMode(QProcess::ForwardedChannels);
        program.process.start(QStringLiteral(QUINTREL_BINARY_DIR "/quintrel"), {});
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

        const QList<int> extents = session.frameExtents(window); // left, right, top, bottom
        const QSize outer(397 + extents[0] + extents[1], 294 + extents[2] + extents[3]);
        const QPoint frame = placement::centred(QRect(QPoint(0, 0), screen), outer);
        const QRect client(frame + QPoint(extents[0], extents[2]), QSize(397, 294));
        QTRY_COMPARE(session.clientArea(window), client);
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
};

QTEST_GUILESS_MAIN(tst_WindowProcess)
#include "tst_window_process.moc"
