// For the tests of several instances at once: an instance that finds the store
// busy (another one kept it open past the patience, as a slow disk can make it)
// has changed nothing, and tries again as the operator would.
#pragma once

#include "platform/registry/registry.h"

// Runs `act` until it is not refused as busy, at most 100 times.
template <typename Act>
void retryWhileBusy(Act act)
{
    for (int attempt = 1;; ++attempt) {
        try {
            act();
            return;
        } catch (const StoreBusy &) {
            if (attempt == 100)
                throw;
        }
    }
}
