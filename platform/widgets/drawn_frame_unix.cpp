#include "platform/widgets/drawn_frame.h"

namespace drawn_frame {

// Qt reads the window manager's _NET_FRAME_EXTENTS into its frame geometry already.
std::optional<QMargins> margins(std::uintptr_t) { return std::nullopt; }

} // namespace drawn_frame
