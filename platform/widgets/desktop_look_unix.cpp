#include "platform/widgets/desktop_look.h"

namespace desktop_look {

// The classic desktop colour of Windows, which the log's background followed there.
std::uint32_t colour() { return 0x3A6EA5; }

// The window's flags and its fixed size already tell the window manager all of it.
void dialogFrame(std::uintptr_t) {}

} // namespace desktop_look
