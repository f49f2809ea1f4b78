#include "platform/process_unix.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace console_process {

namespace {

std::string reason(int error) { return std::strerror(error); }

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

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

} // namespace

std::vector<std::string> ChildEnvironment()
{
    std::vector<std::string> env;
    bool unbuffered = false;
    for (char **e = environ; e && *e; ++e) {
        env.emplace_back(*e);
        if (std::strncmp(*e, "PYTHONUNBUFFERED=", 17) == 0)
            unbuffered = true;
    }
    if (!unbuffered)
        env.emplace_back("PYTHONUNBUFFERED=1");
    return env;
}

StartResult Start(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    StartResult result;
    if (argv.empty()) {
        result.error = reason(ENOENT);
        return result;
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        result.noPipes = true;
        result.error = reason(errno);
        closeFd(in[0]);
        closeFd(in[1]);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // Nothing else of ours reaches the child, whatever another thread opened.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU,
                  SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A session of its own: no signal from a terminal (Ctrl+C, hang-up) reaches it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char *> args = pointers(argv);
    std::vector<char *> envp = pointers(env);
    pid_t pid = -1;
    // An empty name is no program; glibc reports a failed exec here (the interpreter missing or not a program).
    const int rc = argv[0].empty() ? ENOENT : ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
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
    }
}

Waker::~Waker()
{
    closeFd(read_);
    closeFd(write_);
}

void Waker::Wake()
{
    if (write_ >= 0) {
        const char c = 1;
        [[maybe_unused]] const auto n = ::write(write_, &c, 1);
    }
}

WaitResult Wait(const Child &child, const Waker &waker, bool watchOutput,
                std::chrono::milliseconds timeout)
{
    // Without a pidfd the end of the child is looked for every 100 ms.
    const bool polled = child.exitWatch < 0;
    long ms = timeout.count() < 0 ? -1 : static_cast<long>(timeout.count());
    if (polled && (ms < 0 || ms > 100))
        ms = 100;
    pollfd fds[3] = {{waker.fd(), POLLIN, 0},
                     {watchOutput ? child.output : -1, POLLIN, 0},
                     {child.exitWatch, POLLIN, 0}};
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

long Read(int fd, char *buf, std::size_t size, bool nonBlocking)
{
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

bool Reap(int pid)
{
    if (pid <= 0)
        return true;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

namespace {

int openLog(const std::filesystem::path &logFile)
{
    std::error_code ec;
    std::filesystem::create_directories(logFile.parent_path(), ec);
    int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) // still drain, so that the child never blocks
        log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return log;
}

} // namespace

void AttachKeeper(Child &child, const std::filesystem::path &logFile)
{
    if (child.output < 0)
        return;
    int life[2] = {-1, -1};
    if (::pipe2(life, O_CLOEXEC) != 0)
        return;
    std::error_code ec;
    std::filesystem::create_directories(logFile.parent_path(), ec);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin: the child's output; fd 3: the lifeline; fd 4: the child's stdin.
    posix_spawn_file_actions_adddup2(&actions, child.output, 0);
    if (null >= 0) {
        posix_spawn_file_actions_adddup2(&actions, null, 1);
        posix_spawn_file_actions_adddup2(&actions, null, 2);
    }
    posix_spawn_file_actions_adddup2(&actions, life[0], 3);
    posix_spawn_file_actions_adddup2(&actions, child.input, 4);
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A session of its own, so that nothing sent to this program's group ends it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Waits for the lifeline's end (nothing is ever written on it), then drains.
    const std::string script = "read -r _ <&3; exec 3<&-; exec cat >>\"$1\"";
    const std::string file = logFile.string();
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>(script.c_str()), const_cast<char *>("quintrel-keeper"),
                          const_cast<char *>(file.c_str()), nullptr};
    char *const envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (null >= 0)
        ::close(null);
    ::close(life[0]);
    if (rc != 0) {
        ::close(life[1]);
        return;
    }
    child.keeper = pid;
    child.lifeline = life[1];
}

void HandToDrain(Child &child, const std::filesystem::path &logFile, std::string_view before)
{
    if (child.output < 0) {
        Close(child);
        return;
    }
    // The last reads here may have made the pipe non-blocking, and the
    // keeper or drain shares that flag; they block.
    const int flags = ::fcntl(child.output, F_GETFL);
    if (flags >= 0)
        ::fcntl(child.output, F_SETFL, flags & ~O_NONBLOCK);
    if (child.keeper > 0) {
        // What was already read here goes first; then the keeper takes over.
        const int log = openLog(logFile);
        if (log >= 0) {
            if (!before.empty()) {
                [[maybe_unused]] const auto n = ::write(log, before.data(), before.size());
            }
            ::close(log);
        }
        closeFd(child.lifeline);
        child.keeper = -1; // it lives on, detached in its own session
        Close(child);
        return;
    }
    int log = openLog(logFile);
    if (log >= 0 && !before.empty()) {
        [[maybe_unused]] const auto n = ::write(log, before.data(), before.size());
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const char *cat = ::access("/bin/cat", X_OK) == 0 ? "/bin/cat" : "/usr/bin/cat";
    char *const argv[] = {const_cast<char *>("cat"), nullptr};
    char *const envp[] = {nullptr};

    // Double fork: the drain belongs to no one here, ends with the child's
    // output and leaves no zombie behind. Only async-signal-safe calls below.
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();
        if (::fork() == 0) {
            struct sigaction dfl{};
            dfl.sa_handler = SIG_DFL;
            for (int s = 1; s < NSIG; ++s)
                ::sigaction(s, &dfl, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // stdin: the child's output; stdout: the log; fd 3 keeps the
            // child's stdin open for as long as the drain runs.
            // Out of the way of 0 to 3 first, whatever numbers they had.
            const int o = ::fcntl(child.output, F_DUPFD, 10);
            const int l = ::fcntl(log, F_DUPFD, 10);
            const int z = ::fcntl(null, F_DUPFD, 10);
            const int i = ::fcntl(child.input, F_DUPFD, 10);
            ::dup2(o, 0);
            ::dup2(l, 1);
            ::dup2(z, 2);
            if (i >= 0)
                ::dup2(i, 3);
            ::closefrom(4);
            ::execve(cat, argv, envp);
            ::_exit(127);
        }
        ::_exit(0);
    }
    if (middle > 0) {
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (log >= 0)
        ::close(log);
    if (null >= 0)
        ::close(null);
    Close(child);
}

void Close(Child &child)
{
    if (child.keeper > 0) {
        ::kill(child.keeper, SIGKILL);
        while (::waitpid(child.keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
        child.keeper = -1;
    }
    closeFd(child.lifeline);
    closeFd(child.output);
    closeFd(child.input);
    closeFd(child.exitWatch);
}

std::filesystem::path StateDirectory()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return std::filesystem::path(state) / "Quintrel";
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "state" / "Quintrel";
}

} // namespace console_process
