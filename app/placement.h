// Where the main window goes at its first showing.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace placement {

// The top-left corner of a window of outer size `outer` centred on `screen`:
// whole-number halves of the room left over, never left of or above the
// screen's own top-left corner.
QPoint centred(const QRect &screen, const QSize &outer);

// The top-left corner of the client area of size `client` whose drawn frame
// (`frame` round it) is centred on `screen` as above: the frame's top-left
// corner never left of or above the screen's.
QPoint clientCentred(const QRect &screen, const QSize &client, const QMargins &frame);

} // namespace placement
