// The frame the system really drew round a native window.
#pragma once

#include <QMargins>

#include <cstdint>
#include <optional>

namespace drawn_frame {

// The margins of the frame round the native window's (QWidget::winId()) client
// area, in the system's pixels; nullopt where that is not known here (Qt's own
// frame geometry is then the best there is).
std::optional<QMargins> margins(std::uintptr_t nativeWindow);

} // namespace drawn_frame
