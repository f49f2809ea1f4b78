// Where the main window goes at its first showing.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace placement {

// The top-left corner of a window of outer size `outer` centred on `screen`:
// whole-number halves of the room left over, never left of or above the
// screen's own top-left corner.
QPoint centred(const QRect &screen, const QSize &outer);

} // namespace placement
