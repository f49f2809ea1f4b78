#include "platform/widgets/desktop_look.h"

#include <windows.h>

#include <initializer_list>

namespace desktop_look {

std::uint32_t colour()
{
    const COLORREF c = GetSysColor(COLOR_DESKTOP);
    return (std::uint32_t(GetRValue(c)) << 16) | (std::uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

void dialogFrame(std::uintptr_t nativeWindow)
{
    const auto hwnd = reinterpret_cast<HWND>(nativeWindow);
    if (!hwnd)
        return;
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    style &= ~LONG_PTR(WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    style |= WS_CAPTION | WS_SYSMENU;
    SetWindowLongPtrW(hwnd, GWL_STYLE, style);
    // A dialog frame shows an icon in its title bar only when the window or its
    // class has one: so neither keeps one. Explorer and the taskbar take the
    // program's icon from the executable's first icon resource.
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_DLGMODALFRAME);
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, 0);
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, 0);
    SetClassLongPtrW(hwnd, GCLP_HICONSM, 0);
    SetClassLongPtrW(hwnd, GCLP_HICON, 0);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // The system menu offers what the frame allows: moving and closing.
    if (HMENU menu = GetSystemMenu(hwnd, FALSE)) {
        for (UINT item : {UINT(SC_SIZE), UINT(SC_MINIMIZE), UINT(SC_MAXIMIZE), UINT(SC_RESTORE)})
            DeleteMenu(menu, item, MF_BYCOMMAND);
    }
}

// Windows minimises any window, whatever its frame offers; Qt would make the
// frame anew from the flags and undo dialogFrame's.
void offerMinimising(QWidget &, bool) {}

} // namespace desktop_look
