// Overwriting a secret in memory in a way the compiler may not leave out.
#pragma once

#include <cstddef>

namespace secure_wipe {

void wipe(void *data, std::size_t size);

} // namespace secure_wipe
