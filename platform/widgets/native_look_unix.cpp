#include "platform/widgets/native_look.h"

namespace native_look {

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
