/*
 * Answers reads, size, space release and free space with one POSIX call each on a descriptor the
 * caller keeps and owns; nothing is remembered between calls.
 */
#include "platform/dos_command/log_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace log_file {

namespace {

int fdOf(Handle h) { return static_cast<int>(h); }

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
