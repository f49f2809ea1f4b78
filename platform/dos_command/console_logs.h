// The runs' console logs kept for the operator: at most the last kKeepRuns
// runs and at most kKeepBytes in all, whichever is less. The oldest go first,
// when a run starts; a log that some process still writes (a run of this or
// of another instance, a keeper still draining) is never removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace console_logs {

constexpr std::size_t kKeepRuns = 20;
constexpr std::uint64_t kKeepBytes = std::uint64_t{2} << 30;

// Removes from `dir` the logs beyond the bounds (each with the index file that
// older versions wrote beside it), counting `current` (the run starting now)
// as one of them. Logs are ordered by their names, the start times of their runs.
void Prune(const std::filesystem::path &dir, const std::filesystem::path &current, std::size_t keepRuns = kKeepRuns,
           std::uint64_t keepBytes = kKeepBytes);

} // namespace console_logs
