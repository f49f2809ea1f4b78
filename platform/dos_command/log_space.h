// How much of a disk a console run's log leaves free, how long it may grow,
// and what of a run is always kept when its lines must be given up: shared by
// the line store and the keeper that writes the log for a run left behind.
#pragma once

#include <cstdint>

namespace log_space {

// The head of a run (the server's start-up lines) is kept whatever comes after
// it; the oldest lines after the head go first.
constexpr std::uint64_t kHeadBytes = std::uint64_t{1} << 20;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The room left free on a file system of `total` bytes: a tenth of it, but
// never more than a GiB, so that a small disk still holds a long log.
constexpr std::uint64_t reserveFor(std::uint64_t total)
{
    const std::uint64_t tenth = total / 10;
    return tenth < kGiB ? tenth : kGiB;
}

// A log is never longer than this, nor than the file size the system allows
// this program: space given back for a short disk leaves holes that still
// count in the length, and a backup, a quota or a limit goes by the length.
constexpr std::uint64_t kMaxLength = kGiB;

constexpr std::uint64_t lengthBound(std::uint64_t fileSizeLimit)
{
    return fileSizeLimit < kMaxLength ? fileSizeLimit : kMaxLength;
}

// When a log would pass its bound, the oldest lines after its head are given
// up and at most this much of the newest is moved down after the head, the
// file cut there. At most a quarter of what lies after the head, so that what
// moves never overlaps where it goes and the next cut is far away; 0 when the
// head leaves no room.
constexpr std::uint64_t kNewestMoved = 16 * kMiB;

constexpr std::uint64_t movedOnCut(std::uint64_t bound, std::uint64_t headEnd)
{
    const std::uint64_t quarter = bound > headEnd ? (bound - headEnd) / 4 : 0;
    return quarter < kNewestMoved ? quarter : kNewestMoved;
}

} // namespace log_space
