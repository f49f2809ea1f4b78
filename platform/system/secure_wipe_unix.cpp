/*
 * Hands the buffer to libsodium's sodium_memzero, which fills it with zeros.
 */
#include "platform/system/secure_wipe.h"

#include <sodium.h>

namespace secure_wipe {

void wipe(void *data, std::size_t size) { sodium_memzero(data, size); }

} // namespace secure_wipe
