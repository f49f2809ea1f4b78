// Starting and watching the console child, in standard C++ types.
// On Windows CreateProcess with anonymous pipes and a hidden console takes this place.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace console_process {

// The environment of this program as NAME=VALUE entries, with
// PYTHONUNBUFFERED=1 added unless it is already set: Python holds its output
// back when it goes into a pipe.
std::vector<std::string> ChildEnvironment();

// A started child: its output pipe (stdout and stderr) and its input pipe.
struct Child {
    int pid = -1;
    int output = -1;   // read end; stdout and stderr of the child
    int input = -1;    // write end of the child's stdin, kept open, nothing sent
    int exitWatch = -1; // readable when the child has ended (pidfd), or -1
    int keeper = -1;    // pid of the keeper (see AttachKeeper), or -1
    int lifeline = -1;  // write end of the keeper's lifeline, held only here
};

struct StartResult {
    bool started = false;
    bool noPipes = false;    // the failure was in making the pipes, not in starting
    std::string error;       // the system's reason, for a failure
    Child child;
};

// Starts argv[0] (searched in PATH when it holds no slash) with the arguments,
// without a shell, in a session of its own, in the current directory.
// Every other descriptor of this program is closed in the child.
StartResult Start(const std::vector<std::string> &argv, const std::vector<std::string> &env);

// Wakes a waiting Wait() from another thread.
class Waker final
{
public:
    Waker();
    ~Waker();
    Waker(const Waker &) = delete;
    Waker &operator=(const Waker &) = delete;
    void Wake();
    int fd() const { return read_; }

private:
    int read_ = -1;
    int write_ = -1;
};

enum class WaitResult { Output, Ended, Woken, Timeout };
// Waits for output (when watchOutput), the end of the child, the waker or the
// timeout (negative: none). Output is reported before the end.
WaitResult Wait(const Child &child, const Waker &waker, bool watchOutput,
                std::chrono::milliseconds timeout);

// Reads what the pipe holds into buf: >0 bytes read, 0 end of output,
// -1 nothing there now (only with nonBlocking).
long Read(int fd, char *buf, std::size_t size, bool nonBlocking);

// True once the child has ended; reaps it.
bool Reap(int pid);

// Starts the child's keeper: a detached process of ours that holds a copy of
// the child's pipes and waits on a lifeline that only this program holds. When
// the lifeline breaks, because HandToDrain lets go of it or because this
// program ended in any way (also killed), the keeper drains the output into
// `logFile` and keeps the child's stdin open, so that the child neither dies
// nor blocks. While the lifeline holds it reads nothing. Without a keeper
// (it could not be started) HandToDrain starts a drain of its own.
void AttachKeeper(Child &child, const std::filesystem::path &logFile);

// Hands the live pipes of a child to a small detached process of ours that
// keeps reading the output into `logFile` (appended; `before` written first)
// and holds the child's stdin open, so that the child neither dies nor blocks
// after this program has ended. Closes the descriptors here in every case.
void HandToDrain(Child &child, const std::filesystem::path &logFile, std::string_view before);

// Closes what is left of the child's descriptors here; a keeper that is no
// longer needed (the output has ended) is stopped.
void Close(Child &child);

// $XDG_STATE_HOME/Quintrel (default ~/.local/state/Quintrel).
std::filesystem::path StateDirectory();

} // namespace console_process
