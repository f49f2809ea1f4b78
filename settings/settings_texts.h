// The texts the settings' loading and saving raise for the operator, in
// Brazilian Portuguese as the window speaks. A value that cannot be written
// fails in the registry accessor's words (registry_texts::failedToSet).
#pragma once

#include <QString>

namespace settings_texts {

// A save refused because the stored settings were never loaded into the window.
QString storedNotLoaded();

// The stored password is a seal that does not open here (another machine's, or
// of a key that is not here); `why` is what the sealing said of its key, or empty.
QString passwordSealedElsewhere(const QString &why);

} // namespace settings_texts
