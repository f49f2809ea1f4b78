#include "platform/dos_command/console_process.h"

#include "platform/dos_command/console_log_category.h"
#include "platform/dos_command/dos_command_texts.h"
#include "platform/system/private_folder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace console_process {

namespace {

std::string reason(int error) { return std::strerror(error); }

void closeFd(Handle &fd)
{
    if (fd >= 0)
        ::close(static_cast<int>(fd));
    fd = kNoHandle;
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int fdOf(Handle h) { return static_cast<int>(h); }

int openPidfd(int pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

// True when the child has ended, without reaping it.
bool hasEnded(int pid)
{
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid == pid;
}

std::vector<char *> pointers(const std::vector<std::string> &strings)
{
    std::vector<char *> p;
    p.reserve(strings.size() + 1);
    for (const std::string &s : strings)
        p.push_back(const_cast<char *>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

void waitForEnd(pid_t pid)
{
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// What posix_spawn is given: the descriptors of the new process, and a
// session of its own with no signal blocked and those of `defaults` at their
// default action.
class SpawnSetup final
{
public:
    explicit SpawnSetup(const sigset_t &defaults)
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    void dup(int from, int to) { posix_spawn_file_actions_adddup2(&actions, from, to); }
    void closeFrom(int first) { posix_spawn_file_actions_addclosefrom_np(&actions, first); }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

// Starts argv[0] with stdin from `input` and stdout and stderr into `output`:
// 0, or the error number.
int spawnChild(const std::vector<std::string> &argv, const std::vector<std::string> &env, int input, int output,
               pid_t &pid)
{
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2,
                  SIGALRM, SIGXFSZ})
        sigaddset(&defaults, s);
    // A session of its own: no signal from a terminal (Ctrl+C, hang-up) reaches it.
    SpawnSetup setup(defaults);
    setup.dup(input, 0);
    setup.dup(output, 1);
    setup.dup(output, 2);
    // Nothing else of ours reaches the child, whatever another thread opened.
    setup.closeFrom(3);
    std::vector<char *> args = pointers(argv);
    std::vector<char *> envp = pointers(env);
    // An empty name is no program; glibc reports a failed exec here (the interpreter missing or not a program).
    if (argv[0].empty())
        return ENOENT;
    return ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), envp.data());
}

// quintrel-keeper beside this program's own executable (the build tree's and
// the installed one); empty when it is not there.
std::string findKeeper()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path keeper = self.parent_path() / "quintrel-keeper";
    return !error && ::access(keeper.c_str(), X_OK) == 0 ? keeper.string() : std::string();
}

const std::string &keeperProgram()
{
    static const std::string program = findKeeper();
    return program;
}

// Without the keeper program: a shell that waits on the lifeline as it does,
// then drains unbounded.
int spawnShellKeeper(const SpawnSetup &setup, pid_t &pid)
{
    qCInfo(lcConsole, "The console keeper program is missing beside this program; the console child's "
                      "output is kept by a shell instead, without the log's bounds");
    const std::string script = "read -r _ <&3; exec 3<&-; exec cat";
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(script.c_str()),
                          const_cast<char *>("quintrel-keeper"), nullptr};
    char *const envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
    return ::posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attr, argv, envp);
}

// The keeper (see attachKeeper and keeper/keeper_unix.cpp): stdin the child's
// output, stdout `out` (the run's log, or /dev/null), fd 3 the lifeline, fd 4
// the child's stdin. It waits for the lifeline's end (nothing is ever written
// on it), then drains into the descriptor it was given: no path is ever opened.
int spawnKeeper(const Child &child, int out, int null, int lifeline, pid_t &pid)
{
    sigset_t defaults;
    sigfillset(&defaults);
    // A session of its own, so that nothing sent to this program's group ends it.
    SpawnSetup setup(defaults);
    setup.dup(fdOf(child.output), 0);
    if (out >= 0)
        setup.dup(out, 1);
    if (null >= 0)
        setup.dup(null, 2);
    setup.dup(lifeline, 3);
    setup.dup(fdOf(child.input), 4);
    setup.closeFrom(5);
    const std::string &keeper = keeperProgram();
    if (keeper.empty())
        return spawnShellKeeper(setup, pid);
    char *const argv[] = {const_cast<char *>("quintrel-keeper"), nullptr};
    char *const envp[] = {nullptr};
    return ::posix_spawn(&pid, keeper.c_str(), &setup.actions, &setup.attr, argv, envp);
}

// The drain, in the grandchild of handToDrain: only async-signal-safe calls.
// The keeper program with its lifeline already at its end (/dev/null), else
// cat; stdin the child's output, stdout the log, fd 3 (cat) or 4 (the keeper)
// keeps the child's stdin open for as long as the drain runs.
[[noreturn]] void execDrain(const char *keeper, const char *cat, int output, int out, int null, int input)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Out of the way of 0 to 4 first, whatever numbers they had.
    const int o = ::fcntl(output, F_DUPFD, 10);
    const int l = ::fcntl(out, F_DUPFD, 10);
    const int z = ::fcntl(null, F_DUPFD, 10);
    const int i = ::fcntl(input, F_DUPFD, 10);
    ::dup2(o, 0);
    ::dup2(l, 1);
    ::dup2(z, 2);
    const int inputAt = *keeper ? 4 : 3;
    // The keeper's lifeline at its end from the start: it drains at once.
    if (*keeper && z >= 0)
        ::dup2(z, 3);
    else if (*keeper)
        ::close(3);
    if (i >= 0)
        ::dup2(i, inputAt);
    ::closefrom(inputAt + 1);
    char *const envp[] = {nullptr};
    if (*keeper) {
        char *const argv[] = {const_cast<char *>("quintrel-keeper"), nullptr};
        ::execve(keeper, argv, envp);
    }
    char *const argv[] = {const_cast<char *>("cat"), nullptr};
    ::execve(cat, argv, envp);
    ::_exit(127);
}

// A drain of its own, for a child without a keeper: appends the output to
// `log` (below 0: into nothing). Double fork: the drain belongs to no one
// here, ends with the child's output and leaves no zombie behind.
void startDrain(int output, int input, int log)
{
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int out = log >= 0 ? log : null;
    const char *keeper = keeperProgram().c_str();
    const char *cat = ::access("/bin/cat", X_OK) == 0 ? "/bin/cat" : "/usr/bin/cat";
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();
        if (::fork() == 0)
            execDrain(keeper, cat, output, out, null, input);
        ::_exit(0);
    }
    if (middle > 0)
        waitForEnd(middle);
    else
        qCInfo(lcConsole, "The console child's output has no drain, it cannot be forked: %s", reason(errno).c_str());
    if (null >= 0)
        ::close(null);
}

// A write past the file-size limit (ulimit -f) then fails with EFBIG, which
// the line store handles as it does a full disk, instead of ending the whole
// program; a handler of someone else's is left alone.
void ignoreFileSizeSignal()
{
    struct sigaction was = {};
    if (::sigaction(SIGXFSZ, nullptr, &was) == 0 && was.sa_handler == SIG_DFL && !(was.sa_flags & SA_SIGINFO))
        ::signal(SIGXFSZ, SIG_IGN);
}

} // namespace

StartResult start(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    StartResult result;
    if (argv.empty()) {
        result.error = reason(ENOENT);
        return result;
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        result.withReason = true;
        result.error = reason(errno);
        closeFd(in[0]);
        closeFd(in[1]);
        return result;
    }
    pid_t pid = -1;
    const int rc = spawnChild(argv, env, in[0], out[1], pid);
    closeFd(in[0]);
    closeFd(out[1]);
    if (rc != 0) {
        closeFd(in[1]);
        closeFd(out[0]);
        result.error = reason(rc);
        return result;
    }
    result.started = true;
    result.child.pid = pid;
    result.child.output = out[0];
    result.child.input = in[1];
    result.child.exitWatch = openPidfd(pid);
    return result;
}

Waker::Waker()
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_ = p[0];
        write_ = p[1];
    } else {
        qCInfo(lcConsole, "The console worker has no waker: %s", reason(errno).c_str());
    }
}

Waker::~Waker()
{
    closeFd(read_);
    closeFd(write_);
}

void Waker::wake()
{
    if (write_ >= 0) {
        const char c = 1;
        [[maybe_unused]] const auto n = ::write(write_, &c, 1);
    }
}

WaitResult waitFor(const Child &child, const Waker &waker, bool watchOutput, std::chrono::milliseconds timeout)
{
    // Without a pidfd the end of the child is looked for every 100 ms.
    const bool polled = child.exitWatch < 0;
    long ms = timeout.count() < 0 ? -1 : static_cast<long>(timeout.count());
    if (polled && (ms < 0 || ms > 100))
        ms = 100;
    pollfd fds[3] = {{fdOf(waker.fd()), POLLIN, 0},
                     {watchOutput ? fdOf(child.output) : -1, POLLIN, 0},
                     {fdOf(child.exitWatch), POLLIN, 0}};
    int rc;
    do {
        rc = ::poll(fds, 3, static_cast<int>(ms));
    } while (rc < 0 && errno == EINTR);
    if (rc > 0 && fds[0].revents)
        return WaitResult::Woken;
    if (rc > 0 && fds[1].revents)
        return WaitResult::Output;
    if (rc > 0 && fds[2].revents)
        return WaitResult::Ended;
    if (polled && hasEnded(child.pid))
        return WaitResult::Ended;
    return WaitResult::Timeout;
}

long readOutput(Handle h, char *buf, std::size_t size, bool nonBlocking)
{
    const int fd = fdOf(h);
    if (nonBlocking) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && !(flags & O_NONBLOCK))
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    for (;;) {
        const ssize_t n = ::read(fd, buf, size);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        // EAGAIN: nothing there now; any other error ends the output.
        return errno == EAGAIN ? -1 : 0;
    }
}

bool reap(int pid)
{
    if (pid <= 0)
        return true;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

void attachKeeper(Child &child, Handle log)
{
    if (child.output < 0)
        return;
    int life[2] = {-1, -1};
    if (::pipe2(life, O_CLOEXEC) != 0) {
        qCInfo(lcConsole, "The console child has no keeper, no lifeline for it: %s", reason(errno).c_str());
        return;
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Without a log of its own the keeper drains into nothing, so that the
    // child never blocks.
    pid_t pid = -1;
    const int rc = spawnKeeper(child, log >= 0 ? fdOf(log) : null, null, life[0], pid);
    if (null >= 0)
        ::close(null);
    ::close(life[0]);
    if (rc != 0) {
        ::close(life[1]);
        qCInfo(lcConsole, "The console child has no keeper, it cannot be started: %s", reason(rc).c_str());
        return;
    }
    child.keeper = pid;
    child.lifeline = life[1];
}

void handToDrain(Child &child, Handle log, std::string_view before)
{
    if (child.output < 0) {
        closeChild(child);
        return;
    }
    // The last reads here may have made the pipe non-blocking, and the
    // keeper or drain shares that flag; they block.
    const int flags = ::fcntl(fdOf(child.output), F_GETFL);
    if (flags >= 0)
        ::fcntl(fdOf(child.output), F_SETFL, flags & ~O_NONBLOCK);
    // What was already read here goes first; then the keeper or drain goes on.
    if (log >= 0 && !before.empty()) {
        std::string error;
        if (!writeAll(log, before.data(), before.size(), error))
            qCInfo(lcConsole, "The unfinished console line is missing from its log: %s", error.c_str());
    }
    if (child.keeper > 0) {
        closeFd(child.lifeline);
        child.keeper = -1; // it lives on, detached in its own session
    } else {
        startDrain(fdOf(child.output), fdOf(child.input), log >= 0 ? fdOf(log) : -1);
    }
    closeChild(child);
}

void closeChild(Child &child)
{
    if (child.keeper > 0) {
        ::kill(child.keeper, SIGKILL);
        waitForEnd(child.keeper);
        child.keeper = -1;
    }
    closeFd(child.lifeline);
    closeFd(child.output);
    closeFd(child.input);
    closeFd(child.exitWatch);
}

Handle createNewFile(const std::filesystem::path &file)
{
    const int fd = private_folder::createNew(file);
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_APPEND);
    }
    return fd;
}

bool logInUse(const std::filesystem::path &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;
    const bool inUse = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return inUse;
}

Handle openForReading(const std::filesystem::path &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return kNoHandle;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNoHandle;
    }
    return fd;
}

bool writeAll(Handle file, const char *data, std::size_t size, std::string &error)
{
    while (size > 0) {
        const ssize_t n = ::write(fdOf(file), data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void closeHandle(Handle file)
{
    if (file >= 0)
        ::close(fdOf(file));
}

namespace backend {

std::vector<std::string> inheritedEnvironment()
{
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e)
        env.emplace_back(*e);
    return env;
}

bool sameVariable(std::string_view a, std::string_view b) { return a == b; }

std::filesystem::path stateBase()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return state;
    // Never a shared folder such as /tmp: without $HOME the account's own home.
    const std::filesystem::path home = private_folder::homeDirectory();
    if (home.empty())
        return {};
    return home / ".local" / "state";
}

std::string missingStateBase() { return dos_command_texts::kNoHomeFolder; }

std::filesystem::path fileName(const std::string &name) { return name; }

std::string pathText(const std::filesystem::path &path) { return path.string(); }

NewLog createLogFile(const std::filesystem::path &path)
{
    ignoreFileSizeSignal();
    NewLog made;
    // Read back by the log view as well: O_RDWR, else as private_folder::createNew.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        made.taken = errno == EEXIST;
        made.error = reason(errno);
        return made;
    }
    // Appends, also from the keeper that shares this open file; the lock
    // lives as long as any process holds the file open and tells
    // logInUse that this run still writes.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_APPEND);
    ::flock(fd, LOCK_EX | LOCK_NB);
    made.file = fd;
    return made;
}

} // namespace backend

} // namespace console_process
