#include "platform/widgets/paint_ahead.h"

namespace paint_ahead {

// Windows shows a window without waiting for a window manager to frame it, so
// there is no idle wait to draw in; under Wine drawing ahead gained nothing.
void start(QWidget *) {}

} // namespace paint_ahead
