#include "platform/widgets/tabbed_notebook.h"

// The native style draws the frame through the system's theme, into pictures
// of its own and by the device it paints on: a recording of it played
// elsewhere is not known to give the same pixels.
bool TTabbedNotebook::copiesFrame() { return false; }
