// Temporary stand-ins for the Windows back ends that are not written yet, so that
// the Windows build links and its pure tests run. Each one goes as its back end lands.
#include "platform/process_unix.h"

#include <cstdlib>

namespace console_process {

std::vector<std::string> ChildEnvironment() { return {"PYTHONUNBUFFERED=1"}; }

StartResult Start(const std::vector<std::string> &, const std::vector<std::string> &)
{
    StartResult r;
    r.error = "starting a child is not built for Windows yet";
    return r;
}

Waker::Waker() = default;
Waker::~Waker() = default;
void Waker::Wake() {}

WaitResult Wait(const Child &, const Waker &, bool, std::chrono::milliseconds)
{
    return WaitResult::Ended;
}

long Read(int, char *, std::size_t, bool) { return 0; }
bool Reap(int) { return true; }
void AttachKeeper(Child &, const std::filesystem::path &) {}
void HandToDrain(Child &, const std::filesystem::path &, std::string_view) {}
void Close(Child &) {}

std::filesystem::path StateDirectory()
{
    const char *local = std::getenv("LOCALAPPDATA");
    return std::filesystem::path(local ? local : ".") / "Quintrel";
}

} // namespace console_process
