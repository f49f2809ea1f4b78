/*
 * Zeroes the buffer with SecureZeroMemory, which survives optimization even before a free.
 */
#include "platform/system/secure_wipe.h"

#include <windows.h>

namespace secure_wipe {

void wipe(void *data, std::size_t size) { SecureZeroMemory(data, size); }

} // namespace secure_wipe
