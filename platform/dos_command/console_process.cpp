// The rules of the console child and its logs that are the same on every
// system: the child's environment, the folders, the log's name and numbering.
// The back ends (console_process_unix.cpp, console_process_win.cpp) make only
// the system calls.
#include "platform/dos_command/console_process.h"

#include "platform/dos_command/console_log_category.h"
#include "platform/dos_command/dos_command_texts.h"
#include "platform/system/private_folder.h"

// Warnings only by default: the debug and info diagnostics stay silent.
Q_LOGGING_CATEGORY(lcConsole, "quintrel.console", QtWarningMsg)

namespace console_process {

namespace {

constexpr std::string_view kUnbuffered = "PYTHONUNBUFFERED";
// A run's log is <stamp>.log, then <stamp>-2.log and on up to this.
constexpr int kMaxLogsOfOneName = 999;

// True when `entry` (NAME=VALUE) sets the variable `name`. A Windows entry
// may start with its "=" ("=C:=C:\..." for each drive's folder).
bool sets(std::string_view entry, std::string_view name)
{
    const std::size_t eq = entry.find('=', 1);
    return eq != std::string_view::npos && backend::sameVariable(entry.substr(0, eq), name);
}

std::string logName(const std::string &name, int n)
{
    return name + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".log";
}

// The state folder and the log folder are both checked: either could be
// someone else's, a link, or open to other accounts.
bool ensureFolders(const std::filesystem::path &dir, LogFile &log)
{
    for (const std::filesystem::path &folder : {dir.parent_path(), dir}) {
        if (const private_folder::Result r = private_folder::ensureFolder(folder); !r.ok) {
            log.error = r.error;
            return false;
        }
    }
    return true;
}

} // namespace

// Python holds its output back when it goes into a pipe.
std::vector<std::string> childEnvironment()
{
    std::vector<std::string> env = backend::inheritedEnvironment();
    bool unbuffered = false;
    for (const std::string &entry : env)
        unbuffered = unbuffered || sets(entry, kUnbuffered);
    if (!unbuffered)
        env.emplace_back(std::string(kUnbuffered) + "=1");
    return env;
}

std::filesystem::path stateDirectory()
{
    const std::filesystem::path base = backend::stateBase();
    return base.empty() ? base : base / "Quintrel";
}

std::filesystem::path consoleDirectory()
{
    const std::filesystem::path state = stateDirectory();
    return state.empty() ? state : state / "console";
}

LogFile createLog(const std::filesystem::path &dir, const std::string &name)
{
    LogFile log;
    if (dir.empty()) {
        log.error = dos_command_texts::noLogFolder(backend::missingStateBase());
        return log;
    }
    if (!ensureFolders(dir, log))
        return log;
    for (int n = 1; n <= kMaxLogsOfOneName; ++n) {
        const std::filesystem::path path = dir / backend::fileName(logName(name, n));
        backend::NewLog made = backend::createLogFile(path);
        if (made.taken)
            continue;
        if (made.file == kNoHandle) {
            log.error = dos_command_texts::cannotCreateLog(backend::pathText(path), made.error);
            return log;
        }
        log.file = made.file;
        log.path = path;
        return log;
    }
    log.error = dos_command_texts::tooManyLogs(backend::pathText(dir));
    return log;
}

} // namespace console_process
