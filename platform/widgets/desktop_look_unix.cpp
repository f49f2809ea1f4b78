#include "platform/widgets/desktop_look.h"

#include <QtGlobal>

namespace native_look {

// X11 wherever an X display is there (XWayland gives one on Wayland desktops):
// only there is the window placed where the program puts it and back in place
// after it was hidden, and framed as it asks. A Wayland compositor places its
// clients itself, and Qt draws its own title bar there. Wayland is the fallback
// when the X display cannot be reached.
std::optional<QByteArray> preferredPlatform()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::nullopt;
    return QByteArrayLiteral("xcb;wayland");
}

// The classic desktop colour of Windows, which the log's background followed there.
std::uint32_t desktopColour() { return 0x3A6EA5; }

// The window's flags and its fixed size already tell the window manager all of it.
void dialogFrame(std::uintptr_t) {}

// Qt reads the window manager's _NET_FRAME_EXTENTS into its frame geometry already.
std::optional<QMargins> frameMargins(std::uintptr_t) { return std::nullopt; }

// No COM here.
ComApartment::ComApartment() : singleThreaded_(true) {}
ComApartment::~ComApartment() = default;

} // namespace native_look
