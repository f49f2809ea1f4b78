// The window system the program asks Qt for where the operator has chosen none.
#pragma once

#include <QByteArray>

#include <optional>

namespace preferred_platform {

// Qt's platform name (a ";"-separated list tried in turn) the program prefers;
// nullopt where Qt's own choice is the right one. Read before the application
// object is made.
std::optional<QByteArray> name();

} // namespace preferred_platform
