// quintrel-keeper: keeps a console child of Quintrel going after Quintrel has
// let go of it or has ended in any way (also killed). Started with each run,
// it holds copies of the child's pipes and of the run's open log, reads
// nothing while Quintrel is there, and then appends the rest of the child's
// output to that log until the output ends, within the same bounds as the
// program: the log's file system keeps log_space::reserveFor(total) free, the
// log stays within log_space::lengthBound, the log's head stays, and the
// oldest lines after it are given up first. When
// nothing can be written it reads on and drops, so that the child never blocks
// on a full pipe nor fails on a broken one.
//
// keeper.cpp is the draining, the same on every system; keeper_unix.cpp and
// keeper_win.cpp start it and make the system calls below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keeper {

// A descriptor (POSIX) or a HANDLE (Windows).
using Handle = std::intptr_t;
constexpr Handle kNoLog = -1;

// Reads the child's output until it ends, appending it to `log` (kNoLog: into
// nothing), bounded as above.
void drain(Handle output, Handle log);

// ---- The system's part ----

// Bytes read from the child's output into buf; 0 once it has ended.
long readOutput(Handle output, char *buf, std::size_t size);
// Writes data at the end of the file: the bytes written, all of them unless
// the file takes no more.
std::size_t append(Handle log, const char *data, std::size_t size);
// Reading the log at an offset, its size, giving space back and the space left
// are the program's own calls (platform/dos_command/log_file.h).

} // namespace keeper
