// Sealing of a secret so that only this application on this machine can read it.
// On Windows the data-protection API (CryptProtectData, machine scope) takes this place.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace data_protection {

// The sealed bytes of `plain`; nullopt when this machine has no key to seal with.
std::optional<std::vector<std::byte>> seal(std::span<const std::byte> plain);

// The bytes that seal() sealed; nullopt for anything else (other bytes, another
// machine's or application's seal, a seal altered in any way).
std::optional<std::vector<std::byte>> unseal(std::span<const std::byte> sealed);

// Test hook: seal and unseal as a machine with this id would (nullopt: this
// machine; "": a machine without an id, where nothing can be sealed).
void setMachineIdForTesting(std::optional<std::string> id);

// Back end: the id that makes this machine's key; nullopt when the system has none.
std::optional<std::string> machineId();

} // namespace data_protection
