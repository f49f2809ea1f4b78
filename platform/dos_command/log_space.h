// How much of the log's file system a run leaves to everything else, and how
// much of the log's beginning is never given up: shared by the line store and
// the keeper.
#pragma once

#include <algorithm>
#include <cstdint>

namespace log_space {

constexpr std::uint64_t kHeadBytes = std::uint64_t{1} << 20;

constexpr std::uint64_t reserveFor(std::uint64_t total) { return std::min(total / 10, std::uint64_t{1} << 30); }

} // namespace log_space
