// The main window on Qt's windows platform, on a desktop with the system's shell:
// the native frame, the log view's colours, COM, the settings in the real
// registry, a run of the stand-in server with its shutdown, the tray, and the
// real program's end. Runs under Wine in the cross build.
#include <windows.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <dwmapi.h>
#include <objbase.h>

#include <map>
#include <optional>
#include <thread>

#include "app/placement.h"
#include "app/principal.h"
#include "app/startup.h"
#include "platform/data_protection/data_protection.h"
#include "platform/tray_icon/tray_icon.h"
#include "platform/widgets/com_apartment.h"
#include "platform/widgets/rich_edit.h"
#include "tests/common/error_boxes.h"
#include "tests/common/patience.h"
#include "tests/common/shell_desktop.h"

namespace {

const QString kKey = QStringLiteral("HKLM\\Software\\Quintrel");

// reg.exe on the settings key in the view the program uses; its output.
QByteArray reg(QStringList args, int *exitCode = nullptr)
{
    args << QStringLiteral("/reg:32");
    QProcess p;
    p.start(QStringLiteral("reg.exe"), args);
    // Not finished (or never started) is a failure, not the exit code 0 that
    // QProcess gives then.
    const bool finished = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit;
    if (exitCode)
        *exitCode = finished ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

struct RegValue
{
    QString type;
    QString data;
};

// The values `reg query` lists under the key: "    name    REG_SZ    data".
std::map<QString, RegValue> queryKey()
{
    std::map<QString, RegValue> values;
    const QString out = QString::fromLocal8Bit(reg({QStringLiteral("query"), kKey}));
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        const qsizetype at = l.indexOf(QLatin1String("    REG_"));
        if (at < 0)
            continue;
        const QString rest = l.mid(at + 4);
        const qsizetype space = rest.indexOf(QLatin1String("    "));
        values[l.left(at)] = {space < 0 ? rest : rest.left(space), space < 0 ? QString() : rest.mid(space + 4)};
    }
    return values;
}

void setValue(const QString &name, const QString &type, const QString &data)
{
    int code = -1;
    reg({QStringLiteral("add"), kKey, QStringLiteral("/v"), name, QStringLiteral("/t"), type, QStringLiteral("/d"),
         data, QStringLiteral("/f")},
        &code);
    QVERIFY2(code == 0, qPrintable(name));
}

HWND hwndOf(QWidget *w) { return reinterpret_cast<HWND>(w->winId()); }

QRect clientRect(HWND hwnd)
{
    RECT r{};
    GetClientRect(hwnd, &r);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    return QRect(origin.x, origin.y, r.right - r.left, r.bottom - r.top);
}

QRect outerRect(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// A real left click (through the system's input queue) at a point of the
// screen. Each event carries the point itself, so that the click does not
// hang on where the cursor is between the events: under Wine on a busy
// machine a click after a SetCursorPos of its own was at times lost.
void clickAt(QPoint p)
{
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input[3] = {};
    for (INPUT &event : input) {
        event.type = INPUT_MOUSE;
        // The absolute scale is 0..65535 over the primary screen; rounded up
        // so that scaling back lands on the pixel itself.
        event.mi.dx = LONG((qint64(p.x()) * 65536 + width - 1) / width);
        event.mi.dy = LONG((qint64(p.y()) * 65536 + height - 1) / height);
        event.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    }
    input[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
    input[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    SendInput(3, input, sizeof(INPUT));
}

// The middle of a control of the main window at its 96-dpi place, in screen pixels.
QPoint onScreen(HWND form, QPoint client, double scale = 1.0)
{
    POINT p{LONG(client.x() * scale), LONG(client.y() * scale)};
    ClientToScreen(form, &p);
    return QPoint(p.x, p.y);
}

// Where the shell's notification area shows the icon of the only program that
// has one there: the rightmost place of the tray window.
std::optional<QPoint> trayIconPlace()
{
    const HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (!tray || !IsWindowVisible(tray))
        return std::nullopt;
    RECT r{};
    GetWindowRect(tray, &r);
    const int icon = GetSystemMetrics(SM_CXSMICON) + 4;
    return QPoint(r.right - icon / 2, r.top + (r.bottom - r.top) / 2);
}

struct StyleFacts
{
    LONG_PTR style = 0, exStyle = 0;
};

StyleFacts styles(HWND hwnd) { return {GetWindowLongPtrW(hwnd, GWL_STYLE), GetWindowLongPtrW(hwnd, GWL_EXSTYLE)}; }

// The frame: caption and close box with the system menu, no icon in the title
// bar, nothing to minimise, maximise or resize with.
QString frameFaults(HWND hwnd)
{
    QStringList faults;
    const StyleFacts s = styles(hwnd);
    if ((s.style & WS_CAPTION) != WS_CAPTION)
        faults << QStringLiteral("no caption");
    if (!(s.style & WS_SYSMENU))
        faults << QStringLiteral("no close box");
    if (s.style & WS_THICKFRAME)
        faults << QStringLiteral("resizable frame");
    if (s.style & WS_MINIMIZEBOX)
        faults << QStringLiteral("minimise box");
    if (s.style & WS_MAXIMIZEBOX)
        faults << QStringLiteral("maximise box");
    if (!(s.exStyle & WS_EX_DLGMODALFRAME))
        faults << QStringLiteral("not a dialog frame");
    if (SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0) || SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0))
        faults << QStringLiteral("an icon for the title bar");
    if (HMENU menu = GetSystemMenu(hwnd, FALSE)) {
        for (UINT item : {UINT(SC_SIZE), UINT(SC_MINIMIZE), UINT(SC_MAXIMIZE)}) {
            if (GetMenuState(menu, item, MF_BYCOMMAND) != UINT(-1))
                faults << QStringLiteral("system menu item %1").arg(item, 0, 16);
        }
        if (GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) == UINT(-1))
            faults << QStringLiteral("no Close in the system menu");
    }
    return faults.join(QStringLiteral(", "));
}

// The visible top-level window "Quintrel" of a process.
HWND windowOfProcess(qint64 pid)
{
    struct Search
    {
        DWORD pid;
        HWND found = nullptr;
    } search{DWORD(pid)};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto *s = reinterpret_cast<Search *>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t title[64] = {};
            GetWindowTextW(hwnd, title, 64);
            if (owner == s->pid && IsWindowVisible(hwnd) && std::wstring(title) == L"Quintrel") {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The frame as the system drew it, on screen: the extended frame bounds, or
// the window's rectangle where those are not given.
QRect drawnFrame(HWND hwnd)
{
    RECT r{};
    if (FAILED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r)) || r.right <= r.left)
        GetWindowRect(hwnd, &r);
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// Whether a drawn frame is where the program puts its window on a screen of
// this size: centred, its top-left corner the screen's where it is larger.
bool placedOn(const QRect &frame, QSize screen)
{
    const QPoint expected(qMax(0, (screen.width() - frame.width()) / 2),
                          qMax(0, (screen.height() - frame.height()) / 2));
    const QPoint off = frame.topLeft() - expected;
    return frame.left() >= 0 && frame.top() >= 0 && qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1;
}

// A desktop of its own of the given size ("320x240") with the shell on it; its name.
std::wstring desktopOfSize(const QString &size)
{
    const std::wstring name = L"quintrel-placement-" + size.toStdWString();
    shell_desktop::define(name, size.toStdWString().c_str());
    return name;
}

// The drawn frame of the process's window on another desktop, seen from a
// thread of its own on that desktop (this thread has windows, so it cannot
// move). The thread's desktop handle goes with the thread.
std::optional<QRect> frameOnDesktop(const std::wstring &desktop, qint64 pid)
{
    std::optional<QRect> frame;
    std::thread look([&] {
        const HDESK handle = OpenDesktopW(desktop.c_str(), 0, FALSE, GENERIC_ALL);
        if (!handle || !SetThreadDesktop(handle))
            return;
        if (const HWND hwnd = windowOfProcess(pid))
            frame = drawnFrame(hwnd);
    });
    look.join();
    return frame;
}

QString programPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../quintrel.exe"); }

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void setLogPixels(DWORD dpi)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dpi), sizeof dpi);
    RegCloseKey(key);
}

} // namespace

class tst_WindowWin : public QObject
{
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    // A box that shows is closed at once and fails the test: none may hang it.
    std::unique_ptr<ErrorBoxes> boxes;

    void showForm()
    {
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        startup::showFirstTime(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get(), patience::kWait));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The settings key as a fresh machine has it: none.
        reg({QStringLiteral("delete"), kKey, QStringLiteral("/f")});
    }

    void init() { boxes = std::make_unique<ErrorBoxes>(); }

    void cleanup()
    {
        Form1 = nullptr;
        form.reset();
        const QStringList shown = boxes->texts;
        boxes.reset();
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
    }

    void frame()
    {
        showForm();
        const HWND hwnd = hwndOf(form.get());
        QCOMPARE(frameFaults(hwnd), QString());
        QVERIFY(!GetClassLongPtrW(hwnd, GCLP_HICON));
        QVERIFY(!GetClassLongPtrW(hwnd, GCLP_HICONSM));
        // The client area at 96 dpi is the design's, and the window is centred by
        // the frame the system drew (which leaves out the borders that Windows 10
        // draws invisible).
        QCOMPARE(clientRect(hwnd).size(), QSize(397, 294));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QTRY_COMPARE(drawnFrame(hwnd).topLeft(), placement::centred(screen, drawnFrame(hwnd).size()));
        const QPoint offCentre = outerRect(hwnd).center() - screen.center();
        QVERIFY2(qAbs(offCentre.x()) <= 8 && qAbs(offCentre.y()) <= 8,
                 qPrintable(QStringLiteral("%1, %2").arg(offCentre.x()).arg(offCentre.y())));
        // Hidden and shown again it keeps all of it.
        form->hide();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get(), patience::kWait));
        QCOMPARE(frameFaults(hwnd), QString());
        QCOMPARE(clientRect(hwnd).size(), QSize(397, 294));
    }

    // White on the system's desktop colour, whatever the system's colour is.
    void logViewOnTheDesktopColour()
    {
        const int element = COLOR_DESKTOP;
        const COLORREF before = GetSysColor(COLOR_DESKTOP);
        const COLORREF chosen = RGB(0x12, 0x80, 0x34);
        QVERIFY(SetSysColors(1, &element, &chosen));
        showForm();
        SetSysColors(1, &element, &before);
        form->TabbedNotebook1->setCurrentIndex(2);
        QVERIFY(QTest::qWaitForWindowExposed(form.get(), patience::kWait));
        const QImage shot = form->RichEdit1->grab().toImage();
        QCOMPARE(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(0x12, 0x80, 0x34));
        QCOMPARE(form->RichEdit1->palette().color(QPalette::Text), QColor(Qt::white));
    }

    // The window thread is in a single-threaded apartment (Qt's window system
    // put it there; the program's own initialisation only adds to it), and the
    // program's release leaves Qt's own in place.
    void comApartment()
    {
        APTTYPE type{};
        APTTYPEQUALIFIER qualifier{};
        {
            const ComApartment com;
            QVERIFY(com.singleThreaded());
            QCOMPARE(CoGetApartmentType(&type, &qualifier), S_OK);
            QVERIFY(type == APTTYPE_MAINSTA || type == APTTYPE_STA);
            // Another mode is refused: the thread is not initialised twice in two modes.
            QCOMPARE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        }
        QCOMPARE(CoGetApartmentType(&type, &qualifier), S_OK);
        QVERIFY(type == APTTYPE_MAINSTA || type == APTTYPE_STA);
    }

    // The first activation loads the seven values from the registry; "Salvar
    // Configurações" writes them back as REG_SZ, the password sealed.
    void settingsInTheRegistry()
    {
        setValue(QStringLiteral("administrador"), QStringLiteral("REG_SZ"), QStringLiteral("zope"));
        setValue(QStringLiteral("z2.py"), QStringLiteral("REG_SZ"), QStringLiteral("C:\\Zope 2\\z2.py"));
        // Expandable text is taken as it stands, not expanded.
        setValue(QStringLiteral("python.exe"), QStringLiteral("REG_EXPAND_SZ"),
                 QStringLiteral("%SystemDrive%\\Python\\python.exe"));
        setValue(QStringLiteral("HTTP"), QStringLiteral("REG_SZ"), QStringLiteral("8080"));
        setValue(QStringLiteral("FTP"), QStringLiteral("REG_SZ"), QStringLiteral("-"));
        setValue(QStringLiteral("WebDAV"), QStringLiteral("REG_SZ"), QStringLiteral("8090"));
        // Not Base64: the password in plain text.
        setValue(QStringLiteral("coisinha"), QStringLiteral("REG_SZ"), QStringLiteral("texto puro"));

        showForm();
        QTRY_COMPARE(form->Edit1->text(), QStringLiteral("zope"));
        QCOMPARE(form->Edit2->text(), QStringLiteral("C:\\Zope 2\\z2.py"));
        QCOMPARE(form->Edit3->text(), QStringLiteral("%SystemDrive%\\Python\\python.exe"));
        QCOMPARE(form->Edit4->text(), QStringLiteral("8080"));
        QCOMPARE(form->Edit5->text(), QStringLiteral("-"));
        QCOMPARE(form->Edit6->text(), QStringLiteral("8090"));
        QCOMPARE(form->Edit7->text(), QStringLiteral("texto puro"));

        form->Edit1->setText(QStringLiteral("outro"));
        form->Edit4->setText(QStringLiteral("9673"));
        form->Edit7->setText(QStringLiteral("nova senha"));
        form->TabbedNotebook1->setCurrentIndex(1);
        QTest::mouseClick(form->Button1, Qt::LeftButton);

        const std::map<QString, RegValue> values = queryKey();
        const std::map<QString, QString> expected = {
            {QStringLiteral("administrador"), QStringLiteral("outro")},
            {QStringLiteral("z2.py"), QStringLiteral("C:\\Zope 2\\z2.py")},
            {QStringLiteral("python.exe"), QStringLiteral("%SystemDrive%\\Python\\python.exe")},
            {QStringLiteral("HTTP"), QStringLiteral("9673")},
            {QStringLiteral("FTP"), QStringLiteral("-")},
            {QStringLiteral("WebDAV"), QStringLiteral("8090")}};
        QCOMPARE(values.size(), std::size_t(7));
        for (const auto &[name, data] : expected) {
            QVERIFY2(values.count(name), qPrintable(name));
            QCOMPARE(values.at(name).type, QStringLiteral("REG_SZ"));
            QCOMPARE(values.at(name).data, data);
        }
        // The password as the Base64 of a data-protection blob, never in the clear.
        const RegValue password = values.at(QStringLiteral("coisinha"));
        QCOMPARE(password.type, QStringLiteral("REG_SZ"));
        QVERIFY(!password.data.contains(QStringLiteral("nova senha")));
        const QByteArray blob = QByteArray::fromBase64(password.data.toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(!blob.isEmpty());
        const auto plain = data_protection::unseal(std::as_bytes(std::span(blob.constData(), blob.size())));
        QVERIFY(plain);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(plain->data()), qsizetype(plain->size())),
                 QByteArray("nova senha"));
    }

    // "Iniciar" runs the stand-in with the exact arguments, its lines come in
    // while it runs; "Parar" asks it to shut down and the state goes back.
    void runAndStop()
    {
        QTemporaryDir dir;
        const QString requests = dir.filePath(QStringLiteral("requests.log"));
        qputenv("STANDIN_REQUEST_LOG", QDir::toNativeSeparators(requests).toLocal8Bit());
        const QString port = QString::number(freePort());
        showForm();
        form->Edit1->setText(QStringLiteral("admin"));
        form->Edit7->setText(QStringLiteral("secret"));
        form->Edit3->setText(
            QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/standin_z2.exe")));
        form->Edit2->setText(QStringLiteral("C:\\Zope 2\\z2 \"novo\".py"));
        form->Edit4->setText(port);
        form->Edit5->setText(QStringLiteral("-"));
        form->Edit6->setText(QStringLiteral(""));

        QTest::mouseClick(form->Button6, Qt::LeftButton);
        QVERIFY(!form->Button6->isEnabled());
        QVERIFY(form->Button7->isEnabled());
        const QString args = QStringLiteral("args: [\"-D\", \"-L\", \"portuguese\", \"-X\", \"-w\", \"%1\", \"-f\", "
                                            "\"-\", \"-W\", \"\"]")
                                 .arg(port);
        const auto logText = [this] {
            form->RichEdit1->selectAll();
            return form->RichEdit1->selectedText();
        };
        // The server is still running while its lines are in the view.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("HTTP on 127.0.0.1:") + port), 30000);
        QVERIFY2(logText().contains(args), qPrintable(logText()));
        QVERIFY(!form->Button6->isEnabled());

        QTest::mouseClick(form->Button7, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form->Button6->isEnabled(), 30000);
        QVERIFY(!form->Button7->isEnabled());
        QFile log(requests);
        QTRY_VERIFY(log.exists());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray request = log.readAll();
        QVERIFY2(request.contains("\"user\": \"admin\"") && request.contains("\"password\": \"secret\""),
                 request.constData());
        qunsetenv("STANDIN_REQUEST_LOG");
    }

    // "Esconder" puts the window into the notification area; a left click on
    // the icon there brings it back where it was and takes the icon away.
    void hideAndTrayClick()
    {
        showForm();
        const HWND hwnd = hwndOf(form.get());
        const QRect before = outerRect(hwnd);
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        QVERIFY(!form->isVisible());
        QVERIFY(form->TrayIcon1->Active());
        std::optional<QPoint> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = trayIconPlace()).has_value(), 30000);
        clickAt(*icon);
        QTRY_VERIFY_WITH_TIMEOUT(form->isVisible(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!form->TrayIcon1->Active(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(outerRect(hwnd), before, 30000);
        QCOMPARE(frameFaults(hwnd), QString());
    }

    // The real program: "Fechar" and the close box end it with exit code 0.
    void programEnds_data()
    {
        QTest::addColumn<bool>("byFechar");
        QTest::newRow("Fechar") << true;
        QTest::newRow("close box") << false;
    }

    void programEnds()
    {
        QFETCH(bool, byFechar);
        QString clicked;
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(programPath(), {});
        QVERIFY(program.waitForStarted());
        HWND hwnd = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((hwnd = windowOfProcess(program.processId())) != nullptr, 30000);
        QCOMPARE(frameFaults(hwnd), QString());
        QCOMPARE(clientRect(hwnd).size(), QSize(397, 294));
        if (byFechar) {
            SetForegroundWindow(hwnd);
            QTRY_COMPARE(GetForegroundWindow(), hwnd);
            const QPoint at = onScreen(hwnd, QPoint(273 + 37, 268 + 12));
            clickAt(at);
            POINT cursor{};
            GetCursorPos(&cursor);
            const QRect frame = outerRect(hwnd);
            clicked = QStringLiteral("clicked at %1,%2 (the cursor then at %3,%4) with the window at %5,%6; ")
                          .arg(at.x())
                          .arg(at.y())
                          .arg(cursor.x)
                          .arg(cursor.y)
                          .arg(frame.x())
                          .arg(frame.y());
        } else {
            // What the close box and the system menu's Close send.
            PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        if (!program.waitForFinished(60000))
            QFAIL(qPrintable(u"the program did not end; "_qs + clicked + stateOf(hwnd, program)));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // What a program that did not end still does, for the failure's message:
    // whether its window is there, answers, and whether the close box ends it then.
    static QString stateOf(HWND hwnd, QProcess &program)
    {
        DWORD_PTR answer = 0;
        const bool there = IsWindow(hwnd);
        const bool answers = there && SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer) != 0;
        const bool visible = there && IsWindowVisible(hwnd);
        if (there)
            PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        const bool endedThen = program.waitForFinished(30000);
        return QStringLiteral("window %1, %2, %3; after the close box: %4")
            .arg(there ? u"there"_qs : u"gone"_qs, visible ? u"visible"_qs : u"hidden"_qs,
                 answers ? u"answering"_qs : u"not answering"_qs, endedThen ? u"ended"_qs : u"still running"_qs);
    }

    // The real program on a desktop of its own: the frame the system drew is
    // centred on the screen, and where it is larger than the screen its top-left
    // corner is the screen's.
    void placedByTheDrawnFrame_data()
    {
        QTest::addColumn<QString>("size");
        QTest::newRow("320x240") << QStringLiteral("320x240");
        QTest::newRow("1280x1024") << QStringLiteral("1280x1024");
        QTest::newRow("1601x1201") << QStringLiteral("1601x1201");
    }

    void placedByTheDrawnFrame()
    {
        QFETCH(QString, size);
        const std::wstring desktopName = desktopOfSize(size);
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        std::wstring name = desktopName;
        program.setCreateProcessArgumentsModifier(
            [&](QProcess::CreateProcessArguments *args) { args->startupInfo->lpDesktop = name.data(); });
        program.start(programPath(), {});
        QVERIFY(program.waitForStarted());
        std::optional<QRect> frame;
        (void)QTest::qWaitFor([&] { return (frame = frameOnDesktop(desktopName, program.processId())).has_value(); },
                              30000);
        QVERIFY(frame);
        const QStringList wh = size.split(QLatin1Char('x'));
        const QSize screen(wh[0].toInt(), wh[1].toInt());
        const auto offPlace = [&] {
            frame = frameOnDesktop(desktopName, program.processId()).value_or(QRect());
            return !placedOn(*frame, screen);
        };
        // The program may place its window twice while it starts.
        (void)QTest::qWaitFor([&] { return !offPlace(); }, patience::kWait);
        QVERIFY2(!offPlace(), qPrintable(QStringLiteral("frame at %1, %2, %3 x %4")
                                             .arg(frame->left())
                                             .arg(frame->top())
                                             .arg(frame->width())
                                             .arg(frame->height())));
        program.kill();
        QVERIFY(program.waitForFinished(60000));
    }

    // On a screen of another resolution the client area grows with the scale.
    void scaledWithTheResolution_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::newRow("120 dpi") << 120;
        QTest::newRow("144 dpi") << 144;
    }

    void scaledWithTheResolution()
    {
        QFETCH(int, dpi);
        // Read by a program as it starts.
        setLogPixels(DWORD(dpi));
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(programPath(), {});
        const bool started = program.waitForStarted();
        HWND hwnd = nullptr;
        (void)QTest::qWaitFor([&] { return (hwnd = windowOfProcess(program.processId())) != nullptr; }, 30000);
        setLogPixels(96);
        QVERIFY(started);
        QVERIFY(hwnd);
        const double scale = dpi / 96.0;
        const QSize client = clientRect(hwnd).size();
        QVERIFY2(qAbs(client.width() - qRound(397 * scale)) <= 1 && qAbs(client.height() - qRound(294 * scale)) <= 1,
                 qPrintable(QStringLiteral("%1 x %2").arg(client.width()).arg(client.height())));
        QCOMPARE(frameFaults(hwnd), QString());
        PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);
    }
};

int main(int argc, char **argv)
{
    if (const int code = shell_desktop::enter(); code >= 0)
        return code;
    TApplication app(argc, argv);
    // As the program's start-up has it.
    const ComApartment com;
    tst_WindowWin test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window_win.moc"
