#include "platform/dos_command/console_logs.h"

#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dos_command/console_log_category.h"
#include "platform/dos_command/console_process.h"

namespace console_logs {

namespace {

// A run's log is <stamp>.log, <stamp>-2.log and on up to <stamp>-999.log; a
// drain file of an earlier version ended in the pid of its program.
constexpr std::size_t kLogSuffixDigits = 3;
constexpr std::size_t kPidDigits = 10;

struct Log
{
    std::filesystem::path path;
    std::string stem;
    std::uint64_t size = 0;
};

// "20261222-110000" before "20261222-110000-2" before "20261222-110001".
bool olderThan(const Log &a, const Log &b) { return a.stem < b.stem; }

QString pathText(const std::filesystem::path &p) { return QString::fromStdString(p.string()); }

QString reasonText(const std::error_code &ec) { return QString::fromLocal8Bit(ec.message().c_str()); }

bool digits(std::string_view s, std::size_t least, std::size_t most)
{
    return s.size() >= least && s.size() <= most &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<YYYYMMDD>-<HHMMSS>", then "-<n>" of at most `suffixDigits` digits or nothing:
// the name of a run's log, or of an earlier version's drain file after its prefix.
// Other files in the folder are the operator's: neither counted nor removed.
bool stamped(std::string_view stem, std::size_t suffixDigits)
{
    if (stem.size() < 15 || !digits(stem.substr(0, 8), 8, 8) || stem[8] != '-' || !digits(stem.substr(9, 6), 6, 6))
        return false;
    const std::string_view rest = stem.substr(15);
    return rest.empty() || (rest[0] == '-' && digits(rest.substr(1), 1, suffixDigits));
}

// The logs in `folder` named as runs' logs after `prefix` (with a suffix of at
// most `suffixDigits` digits), all but `current`.
void collect(const std::filesystem::path &folder, const std::string &prefix, std::size_t suffixDigits,
             const std::filesystem::path &current, std::vector<Log> &logs)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path &p = it->path();
        const std::string stem = p.stem().string();
        if (p.extension() != ".log" || p == current || stem.compare(0, prefix.size(), prefix) != 0 ||
            !stamped(std::string_view(stem).substr(prefix.size()), suffixDigits))
            continue;
        std::error_code sec;
        if (it->is_symlink(sec) || !it->is_regular_file(sec))
            continue;
        logs.push_back(Log{p, stem.substr(prefix.size()), it->file_size(sec)});
    }
    if (ec)
        qCInfo(lcConsole) << "old console logs in" << pathText(folder) << "not listed:" << reasonText(ec);
}

// Removes `file`; one that is not there is no failure.
void removeFile(const std::filesystem::path &file)
{
    std::error_code ec;
    if (!std::filesystem::remove(file, ec) && ec)
        qCInfo(lcConsole) << "old console file" << pathText(file) << "not removed:" << reasonText(ec);
}

// The log and the index that older versions wrote beside it.
void removeLog(const std::filesystem::path &log)
{
    removeFile(log);
    std::filesystem::path index = log;
    index.replace_extension(".idx");
    removeFile(index);
}

} // namespace

void Prune(const std::filesystem::path &dir, const std::filesystem::path &current, std::size_t keepRuns,
           std::uint64_t keepBytes)
{
    if (dir.empty())
        return;
    std::vector<Log> logs;
    // The runs' logs, and the drain files that earlier versions left in the
    // state folder ("console-<start time>-<pid>.log"), counted as runs too.
    collect(dir, {}, kLogSuffixDigits, current, logs);
    collect(dir.parent_path(), "console-", kPidDigits, current, logs);
    std::sort(logs.begin(), logs.end(), olderThan);
    // The newest first: each one kept while both bounds hold, the current run counted.
    std::size_t runs = current.empty() ? 0 : 1;
    std::uint64_t bytes = 0;
    bool full = false; // once one is beyond the bounds, so are all older ones
    for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
        full = full || runs + 1 > keepRuns || bytes + it->size > keepBytes;
        if (!full || console_process::logInUse(it->path)) {
            ++runs;
            bytes += it->size;
            continue;
        }
        removeLog(it->path);
    }
}

} // namespace console_logs
