// Starting and watching the console child, keeping each run's console in a
// file of its own, in standard C++ types. What is the same on every system (the
// child's environment, the folders, the log's name and numbering) is
// console_process.cpp; the back ends make the system calls:
// console_process_unix.cpp (posix_spawn, pipes) and console_process_win.cpp
// (CreateProcessW with a hidden console, its output a named pipe read overlapped).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_command/log_file.h"

namespace console_process {

// A descriptor (POSIX) or a HANDLE (Windows), opaque to the shared code.
using Handle = std::intptr_t;
constexpr Handle kNoHandle = -1;

// The environment of this program as NAME=VALUE entries, with
// PYTHONUNBUFFERED=1 added unless it is already set: Python holds its output
// back when it goes into a pipe.
std::vector<std::string> childEnvironment();

// A started child: its output pipe (stdout and stderr) and its input pipe.
struct Child
{
    int pid = -1;
    Handle output = kNoHandle;    // read end; stdout and stderr of the child
    Handle input = kNoHandle;     // write end of the child's stdin, kept open, nothing sent
    Handle exitWatch = kNoHandle; // readable when the child has ended (pidfd, process handle), or none
    int keeper = -1;              // pid of the keeper (see attachKeeper), or -1
    Handle lifeline = kNoHandle;  // write end of the keeper's lifeline, held only here
};

struct StartResult
{
    bool started = false;
    // The failure is told with its reason (the pipes could not be made, an
    // argument was refused), not as a program that does not exist.
    bool withReason = false;
    std::string error; // the system's reason, for a failure
    Child child;
};

// Starts argv[0] (searched in PATH when it holds no slash) with the arguments,
// without a shell, in a session of its own, in the current directory.
// Every other descriptor of this program is closed in the child.
StartResult start(const std::vector<std::string> &argv, const std::vector<std::string> &env);

// Wakes a waiting waitFor() from another thread.
class Waker final
{
public:
    Waker();
    ~Waker();
    Waker(const Waker &) = delete;
    Waker &operator=(const Waker &) = delete;
    void wake();
    Handle fd() const { return read_; }

private:
    Handle read_ = kNoHandle;
    Handle write_ = kNoHandle;
};

enum class WaitResult { Output, Ended, Woken, Timeout };
// Waits for output (when watchOutput), the end of the child, the waker or the
// timeout (negative: none). Output is reported before the end.
WaitResult waitFor(const Child &child, const Waker &waker, bool watchOutput, std::chrono::milliseconds timeout);

// Reads what the pipe holds into buf: >0 bytes read, 0 end of output,
// -1 nothing there now (only with nonBlocking).
long readOutput(Handle fd, char *buf, std::size_t size, bool nonBlocking);

// True once the child has ended; reaps it.
bool reap(int pid);

// Starts the child's keeper: a detached process of ours that holds a copy of
// the child's pipes and of the run's open log file, and waits on a lifeline
// that only this program holds. When the lifeline breaks, because handToDrain
// lets go of it or because this program ended in any way (also killed), the
// keeper appends the rest of the output to that same file (kNoHandle: reads
// it into nothing) within the bounds the program keeps (keeper/keeper.h), and
// keeps the child's stdin open, so that the child neither dies nor blocks. While the lifeline holds it reads nothing.
// Without a keeper (it could not be started) handToDrain starts a drain of its own.
void attachKeeper(Child &child, Handle log);

// Hands the live pipes of a child to a small detached process of ours that
// keeps appending the output to the open `log` (`before` written first) and
// holds the child's stdin open, so that the child neither dies nor blocks
// after this program has ended. Closes the child's descriptors here in every
// case; `log` stays open here.
void handToDrain(Child &child, Handle log, std::string_view before);

// Closes what is left of the child's descriptors here; a keeper that is no
// longer needed (the output has ended) is stopped.
void closeChild(Child &child);

// $XDG_STATE_HOME/Quintrel (default: the account's home/.local/state/Quintrel;
// %LOCALAPPDATA%\Quintrel on Windows). Empty when there is no home at all.
std::filesystem::path stateDirectory();

// The run logs' folder, stateDirectory()/console.
std::filesystem::path consoleDirectory();

// ---- The run's log file ----

struct LogFile
{
    Handle file = kNoHandle; // open for appending; kNoHandle when it could not be made
    std::filesystem::path path;
    std::string error; // why there is no file: a sentence naming the path
};

// Makes the private folder `dir` (0700) and in it a new log `<name>.log`
// (0600), or `<name>-2.log` and on when that is taken, never following or
// reusing anything already there. The file is marked as in use for as long
// as any process (this one, the keeper) holds it open.
LogFile createLog(const std::filesystem::path &dir, const std::string &name);

// Creates `file` new (0600, appending), never following or reusing anything
// already there; kNoHandle on failure.
Handle createNewFile(const std::filesystem::path &file);

// True when some process still holds the log open (a run that still writes).
// A file that cannot be opened to find out counts as in use.
bool logInUse(const std::filesystem::path &file);

// Opens an existing log for reading, not following a link; kNoHandle on failure.
Handle openForReading(const std::filesystem::path &file);

// Appends all of data; false with the system's reason when not all of it was written.
bool writeAll(Handle file, const char *data, std::size_t size, std::string &error);

// Reading at an offset, the size, giving space back, the space left, moving
// the newest part down and cutting the file: shared with the keeper (log_file.h).
using log_file::copyDown;
using log_file::fileSize;
using log_file::freeRange;
using log_file::lengthLimit;
using log_file::readAt;
using log_file::Space;
using log_file::spaceOf;
using log_file::truncate;

// Closes a file of createLog, createNewFile or openForReading.
void closeHandle(Handle file);

// ---- What each back end gives the shared rules (console_process.cpp) ----
namespace backend {

// This program's environment as NAME=VALUE entries (UTF-8 on Windows).
std::vector<std::string> inheritedEnvironment();
// Whether two variable names are the same one (on Windows without regard to case).
bool sameVariable(std::string_view a, std::string_view b);

// The folder the account's program state goes in ($XDG_STATE_HOME, else
// home/.local/state; %LOCALAPPDATA%); empty when there is none.
std::filesystem::path stateBase();
// What is missing when stateBase() is empty, for the log's notice.
std::string missingStateBase();

// A file name from the shared code's text; and a path as the notices show it.
std::filesystem::path fileName(const std::string &name);
std::string pathText(const std::filesystem::path &path);

struct NewLog
{
    Handle file = kNoHandle;
    bool taken = false; // something is there already under that name
    std::string error;  // the system's reason for any other failure
};
// Creates `path` new, never following or reusing anything already there, open
// for appending (with the keeper) and marked as in use while any process holds it.
NewLog createLogFile(const std::filesystem::path &path);

} // namespace backend

} // namespace console_process
