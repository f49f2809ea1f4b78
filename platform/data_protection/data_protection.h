// Sealing of a secret so that only this application on this machine can read it
// (on a machine without an id: only this application for this account).
// On Windows the data-protection API (CryptProtectData, machine scope) takes this place.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace data_protection {

// The sealed bytes of `plain`; nullopt when there is no key to seal with. The key
// is this machine's when it has an id, else this account's own (made on first use).
std::optional<std::vector<std::byte>> seal(std::span<const std::byte> plain);

// The bytes that seal() sealed; nullopt for anything else (other bytes, another
// machine's, account's or application's seal, a seal altered in any way). A seal
// is opened with the key that made it, whether or not the machine has an id now.
std::optional<std::vector<std::byte>> unseal(std::span<const std::byte> sealed);

// Whether `bytes` have the form of a seal that seal() makes, on this machine or
// on any other, whatever key made it: when unseal() refuses such bytes, the key
// that made them is not here (or they were altered), and they are no plain text.
bool looksSealed(std::span<const std::byte> bytes);

// Why the last seal() or unseal() of this thread had no key to work with (the
// account's key could not be made or read: names the file and the cause); empty
// when it had one. Always empty on Windows, where the system keeps the key.
std::string lastKeyError();

// The id the system keeps for this installation, which makes this machine's key
// (the Windows API binds its key to the installation without it); nullopt when
// the system has none.
std::optional<std::string> machineId();

// Test hook: seal and unseal as a machine with this id would (nullopt: this
// machine; "": a machine without an id, which seals with the account's key).
void setMachineIdForTesting(std::optional<std::string> id);

} // namespace data_protection
