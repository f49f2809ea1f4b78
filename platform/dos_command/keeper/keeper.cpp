// The keeper's draining, the same on every system (see keeper.h).
#include "platform/dos_command/keeper/keeper.h"
#include "platform/dos_command/keeper/keeper_texts.h"

#include "platform/dos_command/log_file.h"
#include "platform/dos_command/log_space.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace keeper {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// The space left is looked at after this much has been read, as the program does.
constexpr std::uint64_t kSpaceCheckEvery = 16 * kMiB;
// Given up beyond what is needed, so that a flood does not free space on every look.
constexpr std::uint64_t kFreeAhead = 64 * kMiB;
// The newest stretch of the log is never given up.
constexpr std::uint64_t kNewest = 16 * kMiB;
// How far a line's end is looked for; a line longer than that is cut within.
constexpr std::size_t kLineSearch = 64 * 1024;
constexpr std::size_t kReadBlock = 64 * 1024;

// What the keeper appends to the log, and how it keeps the bounds.
class Appender final
{
public:
    explicit Appender(Handle log) : log_(log) {}
    void take(const char *data, std::size_t size);
    // At the end of the output: what was dropped and not yet told is told.
    void end();

private:
    void lookAtSpace();
    bool makeRoom(std::uint64_t needed);
    void keepLength(std::uint64_t adding);
    bool knowHead();
    std::uint64_t lineEndFrom(std::uint64_t at) const;
    bool skipToNextLine(const char *&data, std::size_t &size);
    void write(const char *data, std::size_t size);
    bool tellDropped();

    Handle log_;
    std::uint64_t sinceLook_ = 0;
    bool looked_ = false;
    bool dropping_ = false; // nothing is written until a look finds room again
    bool resuming_ = false; // room again: the log goes on with the next whole line
    std::uint64_t dropped_ = 0;
    std::uint64_t headEnd_ = 0; // where the head that is kept ends; 0 until the log has one
    std::uint64_t freedTo_ = 0; // given up from headEnd_ to here
    char last_ = '\n';          // the last byte in the log
};

void Appender::take(const char *data, std::size_t size)
{
    // Looked at before the bytes that would pass the look's allowance are
    // written, and they count towards the next one: the reserve holds to the byte.
    if (!looked_ || sinceLook_ + size > kSpaceCheckEvery) {
        looked_ = true;
        sinceLook_ = 0;
        lookAtSpace();
    }
    sinceLook_ += size;
    if (resuming_ && skipToNextLine(data, size)) {
        resuming_ = false;
        if (!tellDropped())
            dropping_ = true;
    }
    if (dropping_ || resuming_) {
        dropped_ += size;
        return;
    }
    write(data, size);
}

void Appender::write(const char *data, std::size_t size)
{
    keepLength(size);
    const std::size_t went = append(log_, data, size);
    if (went > 0)
        last_ = data[went - 1];
    if (went < size) {
        // The log takes no more for now: read on and drop, look again later.
        dropping_ = true;
        dropped_ += size - went;
    }
}

// Drops what comes before the next line's start; true once it is there.
bool Appender::skipToNextLine(const char *&data, std::size_t &size)
{
    const void *nl = std::memchr(data, '\n', size);
    const std::size_t skip = nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - data) + 1 : size;
    dropped_ += skip;
    data += skip;
    size -= skip;
    return nl != nullptr;
}

bool Appender::tellDropped()
{
    std::string note = last_ == '\n' ? "" : "\n";
    note += keeper_texts::droppedNote(dropped_);
    keepLength(note.size());
    if (append(log_, note.data(), note.size()) != note.size())
        return false;
    last_ = '\n';
    dropped_ = 0;
    return true;
}

void Appender::end()
{
    if (dropped_ > 0)
        tellDropped();
}

// The log's file system keeps its reserve, and the next kSpaceCheckEvery bytes
// too: they are written before the next look.
void Appender::lookAtSpace()
{
    log_file::Space space = log_file::spaceOf(log_);
    if (!space.known) {
        // Nothing to tell by: the writes themselves tell.
        if (dropping_) {
            dropping_ = false;
            resuming_ = true;
        }
        return;
    }
    const std::uint64_t keep = log_space::reserveFor(space.total) + kSpaceCheckEvery;
    // Until the space is there: what the program gave back before frees
    // nothing again. At most the log's length bound is gone through.
    while (space.known && space.free < keep && makeRoom(keep - space.free + kFreeAhead))
        space = log_file::spaceOf(log_);
    const bool room = space.known && space.free >= keep;
    if (room && dropping_) {
        dropping_ = false;
        resuming_ = true;
    } else if (!room) {
        dropping_ = true;
    }
}

// Gives up the oldest lines after the head, about `needed` bytes of them,
// keeping the newest stretch: true when something was given up.
bool Appender::makeRoom(std::uint64_t needed)
{
    if (!knowHead())
        return false;
    const std::uint64_t size = log_file::fileSize(log_);
    if (size < kNewest)
        return false;
    const std::uint64_t from = std::max(freedTo_, headEnd_);
    const std::uint64_t last = size - kNewest;
    if (from >= last)
        return false;
    const std::uint64_t cut = std::min(lineEndFrom(std::min(from + needed, last)), size);
    if (cut <= from || !log_file::freeRange(log_, from, cut - from))
        return false;
    freedTo_ = cut;
    return true;
}

// Before `adding` bytes take the log past its length bound, the oldest lines
// after the head are given up: the newest (log_space::movedOnCut at most, from
// a line's start) move down to the head's end and the file is cut after them.
void Appender::keepLength(std::uint64_t adding)
{
    const std::uint64_t size = log_file::fileSize(log_);
    const std::uint64_t bound = log_space::lengthBound(log_file::lengthLimit());
    if (size + adding <= bound || !knowHead())
        return;
    const std::uint64_t moved = log_space::movedOnCut(bound, headEnd_);
    if (moved == 0)
        return;
    const std::uint64_t from = lineEndFrom(std::max({size - std::min(size, moved), freedTo_, headEnd_}));
    const std::uint64_t length = size - std::min(size, from);
    // Where it goes must lie within what is given up.
    if (from < headEnd_ + length)
        return;
    // What is given up goes back to the file system before the copy takes space.
    const std::uint64_t kept = std::max(freedTo_, headEnd_);
    if (from > kept)
        log_file::freeRange(log_, kept, from - kept);
    if (log_file::copyDown(log_, from, headEnd_, length) && log_file::truncate(log_, headEnd_ + length)) {
        freedTo_ = headEnd_;
        return;
    }
    log_file::freeRange(log_, headEnd_, length);
}

// The head is at least kHeadBytes, to the end of the line they end in.
bool Appender::knowHead()
{
    if (headEnd_ == 0 && log_file::fileSize(log_) >= log_space::kHeadBytes)
        headEnd_ = std::max(lineEndFrom(log_space::kHeadBytes - 1), log_space::kHeadBytes);
    return headEnd_ != 0;
}

// Just past the first line end at or after `at`; `at` itself when none is near.
std::uint64_t Appender::lineEndFrom(std::uint64_t at) const
{
    std::vector<char> block(kLineSearch);
    const long got = log_file::readAt(log_, at, block.data(), block.size());
    if (got <= 0)
        return at;
    const void *nl = std::memchr(block.data(), '\n', static_cast<std::size_t>(got));
    return nl ? at + static_cast<std::uint64_t>(static_cast<const char *>(nl) - block.data()) + 1 : at;
}

} // namespace

void drain(Handle output, Handle log)
{
    std::vector<char> buffer(kReadBlock);
    Appender appender(log);
    for (;;) {
        const long n = readOutput(output, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        if (log != kNoLog)
            appender.take(buffer.data(), static_cast<std::size_t>(n));
    }
    if (log != kNoLog)
        appender.end();
}

} // namespace keeper
