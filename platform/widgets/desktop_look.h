// What the desktop itself decides about the main window's look: the colour of
// its background, which the log view takes, and the native dialog frame.
#pragma once

#include <cstdint>

class QWidget;

namespace desktop_look {

// The system's desktop background colour as 0xRRGGBB: the log view's background.
std::uint32_t colour();

// Gives the native window (QWidget::winId()) a fixed dialog frame whose title bar
// carries the caption and the close box only: no icon, nothing to minimise,
// maximise or resize it with. Where the window manager reads that from the
// window's flags and size hints already, this changes nothing.
void dialogFrame(std::uintptr_t nativeWindow);

// Lets the window manager minimise the top-level `window` (offered) or takes
// that back, leaving the rest of its frame as the window's flags have it. Some
// window managers (GNOME's) minimise only a window whose frame offers it, and
// drop the request of any other without a word.
void offerMinimising(QWidget &window, bool offered);

} // namespace desktop_look
