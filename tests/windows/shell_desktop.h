// Runs a Windows test on a desktop of its own with the system's shell on it (a
// taskbar with a notification area): Wine draws the window frames there itself,
// as Windows does, and gives the tray icon a place to sit.
//
// The test starts again as a child on the desktop "shell" (the name that gets
// the shell) and hands on that child's exit code; programs the test starts go
// onto the same desktop.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace shell_desktop {

inline std::wstring current()
{
    wchar_t name[256] = {};
    DWORD needed = 0;
    GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, name, sizeof name, &needed);
    return name;
}

// Returns -1 in the child, where the test is to run; in the parent the child's
// exit code, once it has ended.
inline int enter(const wchar_t *size = L"1280x1024")
{
    if (current() == L"shell")
        return -1;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer\\Desktops", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr)
        == ERROR_SUCCESS) {
        RegSetValueExW(key, L"shell", 0, REG_SZ, reinterpret_cast<const BYTE *>(size),
                       DWORD((wcslen(size) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    wchar_t desktop[] = L"shell";
    startup.lpDesktop = desktop;
    PROCESS_INFORMATION child{};
    std::wstring commandLine = GetCommandLineW();
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child)) {
        std::fprintf(stderr, "could not start the test on the shell's desktop (error %lu)\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return int(code);
}

} // namespace shell_desktop
