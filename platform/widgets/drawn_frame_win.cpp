#include "platform/widgets/drawn_frame.h"

#include <windows.h>
#include <dwmapi.h>

namespace drawn_frame {

namespace {

// The outer edges of the frame as drawn: the extended frame bounds leave out
// the invisible borders Windows 10 adds for resizing; without composition (or
// where the call is not there) the window rectangle is the drawn frame.
RECT outerEdges(HWND hwnd)
{
    RECT r{};
    if (FAILED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r)) || r.right <= r.left)
        GetWindowRect(hwnd, &r);
    return r;
}

} // namespace

std::optional<QMargins> margins(std::uintptr_t nativeWindow)
{
    const auto hwnd = reinterpret_cast<HWND>(nativeWindow);
    RECT client{};
    if (!hwnd || !GetClientRect(hwnd, &client))
        return std::nullopt;
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    const RECT outer = outerEdges(hwnd);
    return QMargins(origin.x - outer.left, origin.y - outer.top, outer.right - (origin.x + client.right),
                    outer.bottom - (origin.y + client.bottom));
}

} // namespace drawn_frame
