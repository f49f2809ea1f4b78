// quintrel-keeper.exe, started by console_process_win.cpp from the program's
// own folder:
//
//   quintrel-keeper.exe <process> <event> <output> <input> <log>
//
// Each is the value of a handle inherited from Quintrel: its own process, the
// hand-over event, the read end of the output pipe (opened for overlapped
// reads), the write end of the child's standard input (only held open), and
// the run's open log (0: none; the output is then read into nothing). Once
// Quintrel's process has ended or the event is set it drains. No path is ever
// opened.
#include "platform/dos_command/keeper/keeper.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <string>

namespace keeper {

namespace {

HANDLE h(Handle x) { return reinterpret_cast<HANDLE>(x); }

Handle handleArg(const wchar_t *text) { return static_cast<Handle>(std::wcstoull(text, nullptr, 10)); }

} // namespace

long readOutput(Handle output, char *buf, std::size_t size)
{
    static OVERLAPPED ov{};
    if (!ov.hEvent)
        ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
        DWORD n = 0;
        ::ResetEvent(ov.hEvent);
        if (!::ReadFile(h(output), buf, DWORD(size), nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING)
            return 0;
        if (!::GetOverlappedResult(h(output), &ov, &n, TRUE))
            return 0; // the child and everything it started have closed their output
        if (n)
            return long(n);
        // A write of no bytes completes a read with none: read again.
    }
}

// At the end of the file, wherever the shared file pointer is.
std::size_t append(Handle log, const char *data, std::size_t size)
{
    std::size_t went = 0;
    while (went < size) {
        OVERLAPPED at{};
        at.Offset = at.OffsetHigh = 0xFFFFFFFF;
        DWORD n = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(size - went, 1u << 30));
        if (!::WriteFile(h(log), data + went, chunk, &n, &at) || n == 0)
            break;
        went += n;
    }
    return went;
}

} // namespace keeper

int wmain(int argc, wchar_t **argv)
{
    if (argc != 6)
        return 2;
    const HANDLE quintrel = keeper::h(keeper::handleArg(argv[1]));
    const HANDLE handOver = keeper::h(keeper::handleArg(argv[2]));
    const keeper::Handle output = keeper::handleArg(argv[3]);
    const keeper::Handle input = keeper::handleArg(argv[4]);
    const HANDLE waits[] = {quintrel, handOver};
    ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    ::CloseHandle(quintrel);
    ::CloseHandle(handOver);

    const keeper::Handle log = keeper::handleArg(argv[5]);
    keeper::drain(output, log ? log : keeper::kNoLog);
    if (log)
        ::CloseHandle(keeper::h(log));
    ::CloseHandle(keeper::h(output));
    ::CloseHandle(keeper::h(input));
    return 0;
}
