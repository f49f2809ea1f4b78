// The child's new console is made hidden: while the stand-in runs under the
// component, no visible window shows its program; a console made the ordinary
// way for the same program (the control) does show one on this display.
#include <QTest>

#include "platform/dos_command/dos_command.h"

#include <windows.h>

namespace {

QString standin() { return QStringLiteral(QUINTREL_STANDIN); }

// Visible top-level windows whose title names the stand-in (a console's title
// is the command that it was made for).
int visibleConsoles()
{
    int found = 0;
    ::EnumWindows(
        [](HWND w, LPARAM found) -> BOOL {
            wchar_t title[512] = {};
            ::GetWindowTextW(w, title, 511);
            if (::IsWindowVisible(w) && QString::fromWCharArray(title).contains(QLatin1String("standin_z2")))
                ++*reinterpret_cast<int *>(found);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

} // namespace

class tst_ConsoleHiddenWin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noConsoleWindowShows();
};

void tst_ConsoleHiddenWin::noConsoleWindowShows()
{
    QStringList notices;
    TDosCommand command;
    connect(&command, &TDosCommand::OnError, this, [&](QObject *, const QString &m) { notices << m; });
    bool ticking = false, ended = false;
    connect(&command, &TDosCommand::OnNewLine, this,
            [&](QObject *, const QByteArray &line, TOutputType) { ticking = ticking || line.startsWith("tick"); });
    connect(&command, &TDosCommand::OnTerminated, this, [&] { ended = true; });
    command.CommandLine = QStringLiteral("\"standin\"");
    command.Arguments = {standin(),
                         QStringLiteral("z2.py"),
                         QStringLiteral("--tick"),
                         QStringLiteral("0.1"),
                         QStringLiteral("--lifetime"),
                         QStringLiteral("3")};
    command.Execute();
    QTRY_VERIFY_WITH_TIMEOUT(ticking, 60000);
    QCOMPARE(visibleConsoles(), 0);
    QTest::qWait(500); // a window made late would show by now
    QCOMPARE(visibleConsoles(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);
    QCOMPARE(notices, QStringList());

    // The control: the same program with a console made the ordinary way.
    std::wstring line = L"\"" + standin().toStdWString() + L"\" z2.py --lifetime 3";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    QVERIFY(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si,
                             &pi));
    const bool shown = QTest::qWaitFor([] { return visibleConsoles() > 0; }, 20000);
    ::WaitForSingleObject(pi.hProcess, 30000);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    if (!shown)
        QSKIP("no console window shows on this display at all (no display, or no window system)");
}

QTEST_MAIN(tst_ConsoleHiddenWin)
#include "tst_console_hidden_win.moc"
