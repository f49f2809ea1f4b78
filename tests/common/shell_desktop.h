// Runs a Windows test on a desktop of its own with the system's shell on it (a
// taskbar with a notification area): Wine draws the window frames there itself,
// as Windows does, and gives the tray icon a place to sit.
//
// The test starts again as a child on a desktop named after its executable
// ("quintrel-tst_window"), the shell switched on for that name, and hands on the
// child's exit code; programs the test starts go onto the same desktop. Tests
// running beside it have desktops (and focus) of their own.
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

// "quintrel-" and the executable's name without its folder and ".exe".
inline std::wstring ownName()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos)
        name.resize(dot);
    return L"quintrel-" + name;
}

// Returns -1 in the child, where the test is to run; in the parent the child's
// exit code, once it has ended.
// Registers the desktop `name` of `size` ("1280x1024") with the shell on it,
// in HKCU\Software\Wine\Explorer\Desktops: the size as a value of its name,
// its settings in a key of that name.
inline void define(const std::wstring &name, const wchar_t *size)
{
    HKEY desktops = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer\\Desktops", 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &desktops, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(desktops, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(size),
                   DWORD((wcslen(size) + 1) * sizeof(wchar_t)));
    HKEY settings = nullptr;
    if (RegCreateKeyExW(desktops, name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &settings, nullptr) ==
        ERROR_SUCCESS) {
        const DWORD on = 1;
        RegSetValueExW(settings, L"EnableShell", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&on), sizeof on);
        RegCloseKey(settings);
    }
    RegCloseKey(desktops);
}

inline int enter(const wchar_t *size = L"1280x1024")
{
    std::wstring name = ownName();
    if (current() == name)
        return -1;
    define(name, size);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = name.data();
    PROCESS_INFORMATION child{};
    std::wstring commandLine = GetCommandLineW();
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        std::fprintf(stderr, "could not start the test on a desktop of its own (error %lu)\n", GetLastError());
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
