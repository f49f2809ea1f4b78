// The texts of a window's first paint drawn ahead, off-screen, while the
// window system maps the window: putting the frame on takes the window manager
// several milliseconds in which the window thread has nothing to do, and the
// first text in a face (loading it, shaping, making its glyphs) costs as much
// again once the window is exposed. Qt keeps all of that per thread, so it is
// done on the window thread, in those milliseconds.
#pragma once

class QWidget;

namespace paint_ahead {

// Paints the shown widgets inside `window` that hold no others (the texts;
// not the window itself), one at each turn of the event loop, each into a
// picture of its own that is thrown away, until the window is exposed or all
// are painted. Nothing of it reaches the screen: the first paint draws the
// same, only finding Qt's caches filled.
// Call it right after showing the window. On Windows it does nothing.
void start(QWidget *window);

} // namespace paint_ahead
