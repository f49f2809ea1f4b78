#include "platform/dos_command/log_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace log_file {

namespace {

int fdOf(Handle h) { return static_cast<int>(h); }

constexpr std::size_t kCopyBlock = std::size_t{256} << 10;

bool writeAt(int fd, std::uint64_t offset, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool copyBlocks(Handle file, std::uint64_t from, std::uint64_t to, std::uint64_t length, std::vector<char> &block)
{
    for (std::uint64_t done = 0; done < length;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - done));
        const long got = readAt(file, from + done, block.data(), want);
        if (got <= 0 || !writeAt(fdOf(file), to + done, block.data(), static_cast<std::size_t>(got)))
            return false;
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace

long readAt(Handle file, std::uint64_t offset, char *buf, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::pread(fdOf(file), buf, size, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<long>(n);
        // Only a read interrupted by a signal is tried again; any other failure returns -1.
        if (errno != EINTR)
            return -1;
    }
}

std::uint64_t fileSize(Handle file)
{
    struct stat st = {};
    return ::fstat(fdOf(file), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool freeRange(Handle file, std::uint64_t offset, std::uint64_t length)
{
    // Linux accepts PUNCH_HOLE only together with KEEP_SIZE.
    return ::fallocate(fdOf(file), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                       static_cast<off_t>(length)) == 0;
}

bool copyDown(Handle file, std::uint64_t from, std::uint64_t to, std::uint64_t length)
{
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyBlock)));
    // On a file open for appending, Linux's pwrite appends whatever the
    // offset: the mode is off for the copy. The program and the keeper share
    // the open file, but only one of them writes at a time.
    const int flags = ::fcntl(fdOf(file), F_GETFL);
    const bool appending = flags >= 0 && (flags & O_APPEND);
    if (flags < 0 || (appending && ::fcntl(fdOf(file), F_SETFL, flags & ~O_APPEND) != 0))
        return false;
    const bool copied = copyBlocks(file, from, to, length, block);
    if (appending)
        ::fcntl(fdOf(file), F_SETFL, flags);
    return copied;
}

bool truncate(Handle file, std::uint64_t length)
{
    for (;;) {
        if (::ftruncate(fdOf(file), static_cast<off_t>(length)) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

std::uint64_t lengthLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

Space spaceOf(Handle file)
{
    Space s;
    struct statvfs v = {};
    if (::fstatvfs(fdOf(file), &v) != 0)
        return s;
    // f_bavail leaves out the blocks reserved for root; both counts are in f_frsize units.
    s.free = static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
    s.total = static_cast<std::uint64_t>(v.f_blocks) * v.f_frsize;
    s.known = true;
    return s;
}

} // namespace log_file
