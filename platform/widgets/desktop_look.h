// What the system itself decides about the main window's look: the window
// system to ask Qt for, the desktop background's colour, the native frame, the
// thread's COM apartment.
#pragma once

#include <QByteArray>
#include <QMargins>

#include <cstdint>
#include <optional>

namespace native_look {

// The window system (Qt's platform name, a ";"-separated list tried in turn)
// the program prefers where the operator has chosen none; nullopt where Qt's
// own choice is the right one. Read before the application object is made.
std::optional<QByteArray> preferredPlatform();

// The system's desktop background colour as 0xRRGGBB: the log view's background.
std::uint32_t desktopColour();

// Gives the native window (QWidget::winId()) a fixed dialog frame whose title bar
// carries the caption and the close box only: no icon, nothing to minimise,
// maximise or resize it with. Where the window manager reads that from the
// window's flags and size hints already, this changes nothing.
void dialogFrame(std::uintptr_t nativeWindow);

// The margins of the frame the system really drew round the native window's
// client area, in the system's pixels; nullopt where that is not known here
// (Qt's own frame geometry is then the best there is).
std::optional<QMargins> frameMargins(std::uintptr_t nativeWindow);

// The COM library for the calling thread in single-threaded-apartment mode, for
// as long as the object lives. If the thread is in that mode already (the window
// system may have put it there) this only adds a reference, which is given back;
// a thread in another mode is left as it is.
class ComApartment final
{
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

    // Whether the thread is now in a single-threaded apartment (always true where
    // the system has no COM).
    bool singleThreaded() const { return singleThreaded_; }

private:
    bool entered_ = false;
    bool singleThreaded_ = false;
};

} // namespace native_look
