// quintrel-keeper.exe: keeps a console child of Quintrel going after Quintrel
// has let go of it or has ended in any way (also killed). It holds copies of the
// child's output pipe and of its input pipe, reads nothing while Quintrel is
// there, and once Quintrel's process has ended or the hand-over event is set it
// appends everything the child writes to the log file, until the child's
// output ends. So the child never blocks on a full pipe nor fails on a broken one.
//
//   quintrel-keeper.exe <process> <event> <output> <input> <log>
//
// Each is the value of a handle inherited from Quintrel: its own process, the
// hand-over event, the read end of the output pipe (opened for overlapped
// reads), the write end of the child's standard input, and the run's open log
// (0: none; the output is then read into nothing). No path is ever opened.
#include <windows.h>

#include <cwchar>

namespace {

HANDLE handleArg(const wchar_t *text)
{
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(text, nullptr, 10)));
}

// At the end of the file, wherever the shared file pointer is.
bool writeAll(HANDLE file, const char *data, DWORD size)
{
    while (size) {
        OVERLAPPED at{};
        at.Offset = at.OffsetHigh = 0xFFFFFFFF;
        DWORD n = 0;
        if (!::WriteFile(file, data, size, &n, &at) || n == 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Where the output goes when there is no log, or the log takes no more: it is
// still read, so that the child never blocks.
HANDLE openNothing()
{
    return ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 6)
        return 2;
    const HANDLE quintrel = handleArg(argv[1]);
    const HANDLE handOver = handleArg(argv[2]);
    const HANDLE output = handleArg(argv[3]);
    const HANDLE input = handleArg(argv[4]);
    const HANDLE waits[] = {quintrel, handOver};
    ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    ::CloseHandle(quintrel);
    ::CloseHandle(handOver);

    HANDLE log = handleArg(argv[5]);
    if (!log)
        log = openNothing();
    OVERLAPPED ov{};
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    static char buffer[64 * 1024];
    for (;;) {
        DWORD n = 0;
        ::ResetEvent(ov.hEvent);
        if (!::ReadFile(output, buffer, sizeof buffer, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING)
            break;
        if (!::GetOverlappedResult(output, &ov, &n, TRUE))
            break; // the child and everything it started have closed their output
        if (n && !writeAll(log, buffer, n)) {
            ::CloseHandle(log);
            log = openNothing();
        }
    }
    ::CloseHandle(log);
    ::CloseHandle(output);
    ::CloseHandle(input);
    return 0;
}
