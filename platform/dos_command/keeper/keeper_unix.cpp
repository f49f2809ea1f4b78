// quintrel-keeper on Linux, started by console_process_unix.cpp: stdin the
// child's output, stdout the run's log (anything but a file: no log), fd 3 the
// lifeline and fd 4 the child's stdin, which it only holds open. It waits for
// the lifeline's end (nothing is ever written on it), then drains. No path is
// ever opened.
#include "platform/dos_command/keeper/keeper.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace keeper {

namespace {

int fdOf(Handle h) { return static_cast<int>(h); }

// Until the other end is gone: end of file, or an error that is not an interruption.
void waitForEnd(int lifeline)
{
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(lifeline, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            return;
    }
}

// The log, when stdout is one, set to append: a program killed while it
// moved the newest lines of the log down leaves the mode off, and the keeper
// shares its open file.
bool appendingLog(int fd)
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ((flags & O_APPEND) || ::fcntl(fd, F_SETFL, flags | O_APPEND) == 0);
}

} // namespace

long readOutput(Handle output, char *buf, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fdOf(output), buf, size);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EAGAIN) {
            // Left non-blocking by a program that was killed between its reads: wait instead.
            const int flags = ::fcntl(fdOf(output), F_GETFL);
            if (flags < 0 || ::fcntl(fdOf(output), F_SETFL, flags & ~O_NONBLOCK) != 0)
                return 0;
        } else if (errno != EINTR) {
            return 0;
        }
    }
}

std::size_t append(Handle log, const char *data, std::size_t size)
{
    std::size_t went = 0;
    while (went < size) {
        const ssize_t n = ::write(fdOf(log), data + went, size - went);
        if (n > 0)
            went += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return went;
}

} // namespace keeper

int main()
{
    // A failed write (also one past the file-size limit) is an error to drop
    // on, never the keeper's end; and the keeper lives as long as the server's
    // output, whatever a pkill aimed at the program or the end of the login
    // session sends: its end would kill the server on its next line.
    for (int s : {SIGPIPE, SIGXFSZ, SIGHUP, SIGTERM, SIGINT, SIGQUIT})
        ::signal(s, SIG_IGN);
    keeper::waitForEnd(3);
    ::close(3);
    keeper::drain(0, keeper::appendingLog(1) ? 1 : keeper::kNoLog);
    return 0;
}
