#include "platform/widgets/paint_ahead.h"

namespace paint_ahead {

// Windows paints a window as soon as it is shown and its queue is empty: there
// is no wait to fill, and drawing ahead only put the showing off (under Wine).
void start(QWidget *) {}

} // namespace paint_ahead
