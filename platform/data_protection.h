// Sealing of a secret so that only this application on this machine can read it
// (on a machine without an id: only this application for this account).
// On Windows the data-protection API (CryptProtectData, machine scope) takes this place.
#pragma once

#include <cstddef>
#include <filesystem>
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

// Why the last seal() or unseal() of this thread had no key to work with (the
// account's key could not be made or read: names the file and the cause); empty
// when it had one.
std::string lastKeyError();

// Test hook: seal and unseal as a machine with this id would (nullopt: this
// machine; "": a machine without an id, which seals with the account's key).
void setMachineIdForTesting(std::optional<std::string> id);

// Back end: the id that makes this machine's key; nullopt when the system has none.
std::optional<std::string> machineId();

// Back end: the account's own key, for a machine without an id: random bytes in a
// file that only this account may read.
constexpr std::size_t kAccountKeyBytes = 32;
// The file that holds it; empty when there is no data folder (no home folder).
std::filesystem::path accountKeyFile();
// Fills `key` from that file, first creating it when `create` and it is missing.
// Never uses a file that is incomplete, of another account or open to others.
// On failure: false, with `error` saying why.
bool accountKey(std::span<std::byte, kAccountKeyBytes> key, bool create, std::string &error);

} // namespace data_protection
