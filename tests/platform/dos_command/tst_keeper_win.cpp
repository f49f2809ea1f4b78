// quintrel-keeper.exe on its own, given its handles as console_process_win.cpp
// gives them, the program already gone: it must read the whole output whether
// or not the log takes it, so that the server never blocks on a full pipe nor
// fails on a broken one. (Wine gives no space of a file back, so the bounds
// on a full disk are tested on Linux, tst_keeper.)
#include <QtTest>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <windows.h>

namespace {

constexpr DWORD kBlock = 64 * 1024;
constexpr int kBlocks = 512; // 32 MiB

SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

QString handleText(HANDLE h) { return QString::number(reinterpret_cast<quintptr>(h)); }

// What the keeper is given, as the program gives it; closed here with this.
struct KeeperHandles
{
    HANDLE self = nullptr;
    HANDLE handOver = nullptr;
    HANDLE output = INVALID_HANDLE_VALUE; // the read end, for overlapped reads
    HANDLE writer = INVALID_HANDLE_VALUE; // the child's end, here the test's
    HANDLE input = nullptr;
    HANDLE inputRead = nullptr;
    HANDLE log = INVALID_HANDLE_VALUE;

    KeeperHandles(const QString &logPath, bool writable)
    {
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &self, SYNCHRONIZE, TRUE,
                          0);
        // Set: the keeper takes over at once.
        handOver = ::CreateEventW(&inherited, TRUE, TRUE, nullptr);
        const std::wstring name = L"\\\\.\\pipe\\quintrel-keeper-test-" + std::to_wstring(::GetCurrentProcessId()) +
                                  (writable ? L"w" : L"r");
        output = ::CreateNamedPipeW(name.c_str(),
                                    PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_WAIT, 1, kBlock, kBlock, 0, &inherited);
        writer = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ::CreatePipe(&inputRead, &input, &inherited, 0);
        const DWORD access = writable ? GENERIC_READ | FILE_WRITE_DATA | FILE_APPEND_DATA : GENERIC_READ;
        log = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(logPath).utf16()), access,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
    }
    ~KeeperHandles()
    {
        for (HANDLE h : {self, handOver, output, writer, input, inputRead, log})
            if (h && h != INVALID_HANDLE_VALUE)
                ::CloseHandle(h);
    }
    bool complete() const
    {
        return self && handOver && output != INVALID_HANDLE_VALUE && writer != INVALID_HANDLE_VALUE && input &&
               log != INVALID_HANDLE_VALUE;
    }
};

bool startKeeper(const KeeperHandles &k, PROCESS_INFORMATION &pi)
{
    const QString keeper = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                                    QStringLiteral("/quintrel-keeper.exe"));
    const QString text = u'"' + keeper + QStringLiteral("\" ") + handleText(k.self) + u' ' + handleText(k.handOver) +
                         u' ' + handleText(k.output) + u' ' + handleText(k.input) + u' ' + handleText(k.log);
    std::wstring line = text.toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &pi);
}

} // namespace

class TestKeeperWin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsAllWhateverTheLogTakes_data();
    void readsAllWhateverTheLogTakes();
};

void TestKeeperWin::readsAllWhateverTheLogTakes_data()
{
    QTest::addColumn<bool>("writable");

    QTest::newRow("a log that takes it") << true;
    QTest::newRow("a log that takes nothing") << false;
}

void TestKeeperWin::readsAllWhateverTheLogTakes()
{
    QFETCH(bool, writable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logPath = dir.filePath(QStringLiteral("run.log"));
    PROCESS_INFORMATION pi{};
    {
        KeeperHandles k(logPath, writable);
        QVERIFY(k.complete());
        QVERIFY(startKeeper(k, pi));
        ::CloseHandle(pi.hThread);
        const QByteArray block(int(kBlock), 'k');
        for (int i = 0; i < kBlocks; ++i) {
            DWORD n = 0;
            QVERIFY2(::WriteFile(k.writer, block.constData(), kBlock, &n, nullptr) && n == kBlock,
                     qPrintable(QStringLiteral("block %1 of the output was not taken").arg(i)));
        }
    }
    // The output's end is the keeper's.
    QCOMPARE(::WaitForSingleObject(pi.hProcess, 60000), DWORD(WAIT_OBJECT_0));
    DWORD code = 1;
    QVERIFY(::GetExitCodeProcess(pi.hProcess, &code));
    ::CloseHandle(pi.hProcess);
    QCOMPARE(code, DWORD(0));
    QCOMPARE(QFileInfo(logPath).size(), writable ? qint64{kBlock} * kBlocks : 0);
}

QTEST_GUILESS_MAIN(TestKeeperWin)
#include "tst_keeper_win.moc"
