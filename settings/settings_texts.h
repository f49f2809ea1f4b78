// The texts the settings' loading and saving raise for the operator, in
// Brazilian Portuguese as the window speaks. A value that cannot be written
// fails in the registry accessor's words (registry_texts::failedToSet).
#pragma once

#include <QString>

namespace settings_texts {

// A save refused because the stored settings were never loaded into the window.
QString storedNotLoaded();

} // namespace settings_texts
