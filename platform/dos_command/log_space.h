// How much of a disk a console run's log leaves free, and what of a run is
// always kept when its lines must be given up: shared by the line store and
// the keeper that writes the log for a run left behind.
#pragma once

#include <cstdint>

namespace log_space {

// The head of a run (the server's start-up lines) is kept whatever comes after
// it; the oldest lines after the head go first.
constexpr std::uint64_t kHeadBytes = std::uint64_t{1} << 20;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The room left free on a file system of `total` bytes: a tenth of it, but
// never more than a GiB, so that a small disk still holds a long log.
constexpr std::uint64_t reserveFor(std::uint64_t total)
{
    const std::uint64_t tenth = total / 10;
    return tenth < kGiB ? tenth : kGiB;
}

} // namespace log_space
