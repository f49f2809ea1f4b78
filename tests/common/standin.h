// The stand-in server for the window's tests: the program of
// tests/fixtures/standin_z2.cpp, in the place of the Python interpreter; it
// takes the script's path as its first argument. A test that starts it names
// it in quintrel_test_uses() (tests/fixtures/fixtures.cmake).
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace standin {

// What goes into the interpreter field.
inline QString interpreter()
{
    return QDir::toNativeSeparators(QFileInfo(QStringLiteral(QUINTREL_STANDIN)).absoluteFilePath());
}

// What goes into the z2.py field: a file that is there (the stand-in's own
// source), for a stand-in told to check its script as the interpreter does.
inline QString script()
{
    return QDir::toNativeSeparators(QFileInfo(QStringLiteral(QUINTREL_FIXTURES "/standin_z2.cpp")).absoluteFilePath());
}

// Ends a stand-in a test left running, by its own process id.
inline void end(qint64 pid)
{
#ifdef _WIN32
    if (const HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
        ::TerminateProcess(h, 1);
        ::CloseHandle(h);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGTERM);
#endif
}

} // namespace standin
