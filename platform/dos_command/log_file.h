// The few calls on an open run log that the program and the keeper both make:
// reading at an offset, its size, giving space back, the space left, moving
// its newest part down and cutting it short. No Qt, so
// that the keeper program, which must run without the program's libraries,
// builds them in as they are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace log_file {

// A descriptor (POSIX) or a HANDLE (Windows).
using Handle = std::intptr_t;

// Reads up to size bytes at offset: bytes read, 0 at the end, -1 on error.
long readAt(Handle file, std::uint64_t offset, char *buf, std::size_t size);

// The size of the open file; 0 when it cannot be told.
std::uint64_t fileSize(Handle file);

// Gives the space of [offset, offset + length) back to the file system while
// the file keeps its size and the offsets of everything after it (Windows: on
// a sparse file; a file system without them, and Wine, gives nothing back).
bool freeRange(Handle file, std::uint64_t offset, std::uint64_t length);

// Copies [from, from + length) down to `to` (to + length <= from: the two do
// not overlap), whatever the file's appending mode; false when not all of it
// went.
bool copyDown(Handle file, std::uint64_t from, std::uint64_t to, std::uint64_t length);

// Cuts the file to `length` bytes.
bool truncate(Handle file, std::uint64_t length);

// The length a file of this process may have (the file-size limit, ulimit -f);
// the largest value where there is none.
std::uint64_t lengthLimit();

struct Space
{
    std::uint64_t free = 0; // bytes an unprivileged writer may still use
    std::uint64_t total = 0;
    bool known = false;
};
// The space of the file system that holds the open file.
Space spaceOf(Handle file);

} // namespace log_file
