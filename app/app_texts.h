// The texts the program's start-up composes for the operator, in Brazilian
// Portuguese as the window speaks.
#pragma once

#include <QString>

namespace app_texts {

// Why the program ends before its window: no window system could be opened
// (no display given, or one that does not answer).
QString noWindowSystem();

} // namespace app_texts
