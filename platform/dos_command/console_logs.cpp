#include "platform/dos_command/console_logs.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dos_command/console_process.h"

namespace console_logs {

namespace {

struct Log {
    std::filesystem::path path;
    std::string stem;
    std::uint64_t size = 0;
};

// "20261222-110000" before "20261222-110000-2" before "20261222-110001".
bool olderThan(const Log &a, const Log &b) { return a.stem < b.stem; }

} // namespace

void Prune(const std::filesystem::path &dir, const std::filesystem::path &current, std::size_t keepRuns,
           std::uint64_t keepBytes)
{
    if (dir.empty())
        return;
    std::vector<Log> logs;
    // The runs' logs, and the drain files that earlier versions left in the
    // state folder ("console-<start time>-<pid>.log"), counted as runs too.
    const auto collect = [&](const std::filesystem::path &folder, const std::string &prefix) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::filesystem::path &p = it->path();
            const std::string stem = p.stem().string();
            if (p.extension() != ".log" || p == current || stem.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::error_code sec;
            if (it->is_symlink(sec) || !it->is_regular_file(sec))
                continue;
            logs.push_back(Log{p, stem.substr(prefix.size()), it->file_size(sec)});
        }
    };
    collect(dir, {});
    collect(dir.parent_path(), "console-");
    std::sort(logs.begin(), logs.end(), olderThan);
    // The newest first: each one kept while both bounds hold, the current run counted.
    std::size_t runs = current.empty() ? 0 : 1;
    std::uint64_t bytes = 0;
    bool full = false; // once one is beyond the bounds, so are all older ones
    for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
        full = full || runs + 1 > keepRuns || bytes + it->size > keepBytes;
        if (!full || console_process::LogInUse(it->path)) {
            ++runs;
            bytes += it->size;
            continue;
        }
        std::error_code rec;
        std::filesystem::remove(it->path, rec);
        std::filesystem::path index = it->path;
        index.replace_extension(".idx");
        std::filesystem::remove(index, rec);
    }
}

} // namespace console_logs
