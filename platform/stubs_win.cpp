// Temporary stand-ins for the Windows back ends that are not written yet, so that
// the Windows build links and its pure tests run. Each one goes as its back end lands.
#include "platform/console_process.h"

#include <cstdlib>

namespace console_process {

std::vector<std::string> ChildEnvironment() { return {"PYTHONUNBUFFERED=1"}; }

// Both lists are ignored; the failure is told through `error`, and the rest of the result keeps
// its defaults.
StartResult Start(const std::vector<std::string> &, const std::vector<std::string> &)
{
    StartResult r;
    r.error = "starting a child is not built for Windows yet";
    return r;
}

Waker::Waker() = default;
Waker::~Waker() = default;
void Waker::Wake() {}

// Returns at once whatever the timeout, so a loop that runs until Ended stops on its first pass.
WaitResult Wait(const Child &, const Waker &, bool, std::chrono::milliseconds) { return WaitResult::Ended; }

long Read(Handle, char *, std::size_t, bool) { return 0; }
bool Reap(int) { return true; }
void AttachKeeper(Child &, Handle) {}
void HandToDrain(Child &, Handle, std::string_view) {}
void Close(Child &) {}

std::filesystem::path StateDirectory()
{
    // Without the variable the path is empty, which ConsoleDirectory() passes on.
    const char *local = std::getenv("LOCALAPPDATA");
    return local ? std::filesystem::path(local) / "Quintrel" : std::filesystem::path();
}

std::filesystem::path ConsoleDirectory()
{
    const auto state = StateDirectory();
    // Appending to an empty path would give the relative "console", a folder under whatever the
    // current directory is.
    return state.empty() ? state : state / "console";
}

LogFile CreateLog(const std::filesystem::path &dir, const std::string &name)
{
    LogFile log;
    // The path is filled in although no file is made: the name "run" gives "run.log" inside `dir`.
    log.path = dir / (name + ".log");
    log.error = "console logs are not built for Windows yet";
    return log;
}

bool LogInUse(const std::filesystem::path &) { return true; }
Handle OpenForReading(const std::filesystem::path &) { return kNoHandle; }

bool WriteAll(Handle, const char *, std::size_t, std::string &error)
{
    error = "console logs are not built for Windows yet";
    return false;
}

// Unlike Read(), whose 0 looks like the end of the data, this gives a negative count, which no
// successful read can return.
long ReadAt(Handle, std::uint64_t, char *, std::size_t) { return -1; }
std::uint64_t FileSize(Handle) { return 0; }
bool FreeRange(Handle, std::uint64_t, std::uint64_t) { return false; }
Space SpaceOf(Handle) { return {}; }
void CloseHandle(Handle) {}

} // namespace console_process
