#include "platform/widgets/desktop_look.h"

#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>

#include <initializer_list>

namespace native_look {

// Qt has one window system here. Wine hands Windows programs the X display of
// its own session: that is no choice of the program's.
std::optional<QByteArray> preferredPlatform() { return std::nullopt; }

std::uint32_t desktopColour()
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

namespace {

// The outer edges of the frame as drawn: the extended frame bounds leave out
// the invisible borders Windows 10 adds for resizing; without composition (or
// where the call is not there) the window rectangle is the drawn frame.
RECT drawnFrame(HWND hwnd)
{
    RECT r{};
    if (FAILED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r)) || r.right <= r.left)
        GetWindowRect(hwnd, &r);
    return r;
}

} // namespace

std::optional<QMargins> frameMargins(std::uintptr_t nativeWindow)
{
    const auto hwnd = reinterpret_cast<HWND>(nativeWindow);
    RECT client{};
    if (!hwnd || !GetClientRect(hwnd, &client))
        return std::nullopt;
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    const RECT outer = drawnFrame(hwnd);
    return QMargins(origin.x - outer.left, origin.y - outer.top, outer.right - (origin.x + client.right),
                    outer.bottom - (origin.y + client.bottom));
}

ComApartment::ComApartment()
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE: the thread was in this mode already; the call still counts.
    entered_ = hr == S_OK || hr == S_FALSE;
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    singleThreaded_ = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) &&
                      (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

ComApartment::~ComApartment()
{
    if (entered_)
        CoUninitialize();
}

} // namespace native_look
