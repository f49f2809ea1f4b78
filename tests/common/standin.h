// The stand-in server for the window's tests: on Linux python3 running
// tests/fixtures/standin_z2.py; in the Windows build, where there is no Python,
// the console program of tests/fixtures/win/standin_z2.cpp, which takes the
// script's path as its first argument and behaves the same.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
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
#ifdef QUINTREL_STANDIN
    return QDir::toNativeSeparators(QFileInfo(QStringLiteral(QUINTREL_STANDIN)).absoluteFilePath());
#else
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
#endif
}

// What goes into the z2.py field.
inline QString script()
{
    return QDir::toNativeSeparators(QFileInfo(QStringLiteral(QUINTREL_FIXTURES "/standin_z2.py")).absoluteFilePath());
}

// The Python stand-in looks for its script; the program stand-in takes any path.
inline bool checksScript()
{
#ifdef QUINTREL_STANDIN
    return false;
#else
    return true;
#endif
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
