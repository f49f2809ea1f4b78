#include "platform/widgets/preferred_platform.h"

#include <QtGlobal>

namespace preferred_platform {

// X11 wherever an X display is there (XWayland gives one on Wayland desktops):
// only there is the window placed where the program puts it and back in place
// after it was hidden, and framed as it asks. A Wayland compositor places its
// clients itself, and Qt draws its own title bar there. Wayland is the fallback
// when the X display cannot be reached.
std::optional<QByteArray> name()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::nullopt;
    return QByteArrayLiteral("xcb;wayland");
}

} // namespace preferred_platform
