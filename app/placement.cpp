/*
 * Works out window positions by arithmetic alone, the client area's by way of its framed size.
 */
#include "app/placement.h"

#include <algorithm>

namespace placement {

QPoint centred(const QRect &screen, const QSize &outer)
{
    // An 800-wide window on a 640-wide screen gives -80, raised to 0.
    const int left = std::max(0, (screen.width() - outer.width()) / 2);
    const int top = std::max(0, (screen.height() - outer.height()) / 2);
    return screen.topLeft() + QPoint(left, top);
}

QPoint clientCentred(const QRect &screen, const QSize &client, const QMargins &frame)
{
    const QSize outer = client.grownBy(frame);
    return centred(screen, outer) + QPoint(frame.left(), frame.top());
}

} // namespace placement
