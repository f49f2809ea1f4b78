#include "platform/widgets/preferred_platform.h"

namespace preferred_platform {

// Qt has one window system here. Wine hands Windows programs the X display of
// its own session: that is no choice of the program's.
std::optional<QByteArray> name() { return std::nullopt; }

} // namespace preferred_platform
