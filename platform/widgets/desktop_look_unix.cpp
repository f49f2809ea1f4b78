#include "platform/widgets/desktop_look.h"

#include <QWidget>
#include <QWindow>

namespace desktop_look {

// The classic desktop colour of Windows, which the log's background followed there.
std::uint32_t colour() { return 0x3A6EA5; }

// The window's flags and its fixed size already tell the window manager all of it.
void dialogFrame(std::uintptr_t) {}

// On X11 the frame's functions are the window's Motif hints, which Qt writes
// from its native window's flags; the widget keeps its own flags meanwhile, so
// that taking the offer back returns to them.
void offerMinimising(QWidget &window, bool offered)
{
    QWindow *native = window.windowHandle();
    if (!native)
        return;
    const Qt::WindowFlags flags = offered ? window.windowFlags() | Qt::WindowMinimizeButtonHint : window.windowFlags();
    if (native->flags() != flags)
        native->setFlags(flags);
}

} // namespace desktop_look
