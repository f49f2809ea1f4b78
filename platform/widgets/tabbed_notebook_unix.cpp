/*
 * Turns frame copying on; pictured() still refuses document mode and fractional positions.
 */
#include "platform/widgets/tabbed_notebook.h"

bool TTabbedNotebook::copiesFrame() { return true; }
