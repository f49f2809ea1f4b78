#include "platform/dos_command/console_lines.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/dos_command/dos_command_texts.h"
#include "platform/dos_command/log_space.h"

namespace cp = console_process;
namespace texts = dos_command_texts;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// The space left is looked at after this much has been written.
constexpr std::uint64_t kSpaceCheckEvery = 16 * kMiB;
// Given up beyond what is needed, so that a flood does not free space on every look.
constexpr std::uint64_t kFreeAhead = 64 * kMiB;
constexpr std::size_t kReadBlock = 64 * 1024;

QString pathText(const std::filesystem::path &p) { return QString::fromStdString(p.string()); }

void appendWithoutNuls(std::string &to, const char *p, std::size_t len)
{
    if (!std::memchr(p, '\0', len)) {
        to.append(p, len);
        return;
    }
    for (std::size_t k = 0; k < len; ++k)
        if (p[k] != '\0')
            to.push_back(p[k]);
}

} // namespace

TConsoleLines::TConsoleLines() = default;

TConsoleLines::TConsoleLines(console_process::LogFile log) : log_(std::move(log))
{
    if (log_.file == cp::kNoHandle) {
        notice_ = texts::inMemoryOnly(QString::fromStdString(log_.error));
    }
}

TConsoleLines::~TConsoleLines() { cp::closeHandle(log_.file); }

cp::Handle TConsoleLines::file() const { return fileFailed_ ? cp::kNoHandle : log_.file; }

std::filesystem::path TConsoleLines::path() const { return log_.path; }

void TConsoleLines::setKeepFree(std::uint64_t bytes)
{
    std::lock_guard w(writeMutex_);
    keepFree_ = bytes;
}

void TConsoleLines::setMemoryBound(std::uint64_t bytes)
{
    std::lock_guard w(writeMutex_);
    memBound_ = bytes ? bytes : kMemoryBytes;
}

QString TConsoleLines::takeNotice()
{
    std::unique_lock lock(mutex_);
    QString n;
    n.swap(notice_);
    return n;
}

void TConsoleLines::setNotice(const QString &text)
{
    std::unique_lock lock(mutex_);
    setNoticeLocked(text);
}

void TConsoleLines::setNoticeLocked(const QString &text)
{
    if (!notice_.isEmpty())
        notice_ += QLatin1Char('\n');
    notice_ += text;
}

void TConsoleLines::openBlockLocked()
{
    index_.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(kBlock));
    memHeld_ += kBlock * sizeof(std::uint64_t);
}

void TConsoleLines::openChunkLocked(std::size_t atLeast)
{
    const std::size_t size = std::max(kChunk, atLeast);
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<char[]>(size), size, 0, memCount_});
    memHeld_ += size;
}

qsizetype TConsoleLines::Count() const
{
    std::shared_lock lock(mutex_);
    return static_cast<qsizetype>(count_);
}

TConsoleLines::Gap TConsoleLines::omitted() const
{
    std::shared_lock lock(mutex_);
    return Gap{static_cast<qsizetype>(head_), static_cast<qsizetype>(first_)};
}

qsizetype TConsoleLines::first() const
{
    std::shared_lock lock(mutex_);
    return static_cast<qsizetype>(first_);
}

std::uint64_t TConsoleLines::bytes() const
{
    std::shared_lock lock(mutex_);
    return bytes_;
}

QByteArrayView TConsoleLines::viewLocked(std::size_t k) const
{
    constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
    const std::uint64_t start = index_[k >> kBlockBits][k & (kBlock - 1)];
    const std::size_t chunk = static_cast<std::size_t>(start >> kOffsetBits);
    const std::size_t offset = static_cast<std::size_t>(start & kOffsetMask);
    // The line ends where the next one starts, or at the end of what its chunk holds.
    std::size_t end = chunks_[chunk].used;
    if (k + 1 < memCount_) {
        const std::uint64_t next = index_[(k + 1) >> kBlockBits][(k + 1) & (kBlock - 1)];
        if ((next >> kOffsetBits) == chunk)
            end = static_cast<std::size_t>(next & kOffsetMask);
    }
    return QByteArrayView(chunks_[chunk].data.get() + offset, static_cast<qsizetype>(end - offset));
}

QByteArray TConsoleLines::operator[](qsizetype i) const
{
    QByteArray out;
    forEach(i, i + 1, [&](qsizetype, QByteArrayView v) { out = v.toByteArray(); });
    return out;
}

void TConsoleLines::addLocked(QByteArrayView line)
{
    const auto n = static_cast<std::size_t>(line.size());
    if (chunks_.empty() || chunks_.back().used + n > chunks_.back().size)
        openChunkLocked(n);
    Chunk &c = chunks_.back();
    if (n)
        std::memcpy(c.data.get() + c.used, line.data(), n);
    if ((memCount_ & (kBlock - 1)) == 0)
        openBlockLocked();
    index_.back()[memCount_ & (kBlock - 1)] = (static_cast<std::uint64_t>(chunks_.size() - 1) << kOffsetBits) | c.used;
    c.used += n;
    ++memCount_;
    ++count_;
    bytes_ += n;
}

void TConsoleLines::Add(QByteArrayView line) { addBatch(&line, 1); }

// The store's edge: memory that runs out costs the lines of this batch, not
// the program.
void TConsoleLines::addBatch(const QByteArrayView *lines, qsizetype n, QByteArrayView partial, bool owner)
{
    if (n < 0)
        return;
    std::lock_guard w(writeMutex_);
    try {
        if (log_.file != cp::kNoHandle && !fileFailed_) {
            followFileLocked();
            if (!fileFailed_)
                writeBatch(lines, n, partial, owner);
            if (!fileFailed_)
                return;
        }
        if (n > 0)
            addToMemory(lines, n);
    } catch (const std::bad_alloc &) {
        outOfMemory();
    }
}

// Under writeMutex_.
void TConsoleLines::addToMemory(const QByteArrayView *lines, qsizetype n)
{
    noteHead(lines, n);
    std::unique_lock lock(mutex_);
    for (qsizetype k = 0; k < n;) {
        k = fillChunkLocked(lines, k, n);
        if (k < n)
            addLocked(lines[k++]); // opens the next chunk or index block
    }
    if (memHeld_ > memBound_)
        giveUpMemoryLocked();
}

// As many lines from lines[k] on as the last chunk and index block still take,
// without the checks of addLocked and without allocating; returns the next line.
qsizetype TConsoleLines::fillChunkLocked(const QByteArrayView *lines, qsizetype k, qsizetype n)
{
    if (chunks_.empty())
        return k;
    Chunk &c = chunks_.back();
    const std::uint64_t tag = static_cast<std::uint64_t>(chunks_.size() - 1) << kOffsetBits;
    std::size_t used = c.used;
    for (; k < n; ++k) {
        const auto len = static_cast<std::size_t>(lines[k].size());
        if (used + len > c.size || (memCount_ & (kBlock - 1)) == 0)
            break;
        index_.back()[memCount_ & (kBlock - 1)] = tag | used;
        if (len)
            std::memcpy(c.data.get() + used, lines[k].data(), len);
        used += len;
        bytes_ += len;
        ++memCount_;
        ++count_;
    }
    c.used = used;
    return k;
}

// Under writeMutex_: where the head of a run kept in memory ends, once it has
// come: at the first line that starts kHeadBytes or more into the run, counted
// as in the log (each line and its line end).
void TConsoleLines::noteHead(const QByteArrayView *lines, qsizetype n)
{
    if (headLine_ != kNoLine)
        return;
    std::uint64_t at, count;
    {
        std::shared_lock lock(mutex_);
        at = bytes_ + count_;
        count = count_;
    }
    for (qsizetype k = 0; k < n; ++k) {
        if (at >= log_space::kHeadBytes) {
            headLine_ = static_cast<std::size_t>(count) + static_cast<std::size_t>(k);
            return;
        }
        at += static_cast<std::uint64_t>(lines[k].size()) + 1;
    }
}

// Under both locks: the part in memory holds more than its bound. The oldest
// of its lines after the head are given up, whole chunks and index blocks,
// until a quarter of the bound is free again; the newest chunk and block stay.
void TConsoleLines::giveUpMemoryLocked()
{
    if (headLine_ == kNoLine || headLine_ >= count_)
        return; // the head is all there is
    // Lines of the part in memory from gapStart on may go. The index entry of
    // the first of them stays while the line before it (the head's last) does:
    // that line ends where it starts.
    const std::size_t gapStart = headLine_ > fileCount_ ? headLine_ - fileCount_ : 0;
    if (chunkToFree_ == kNoLine)
        startGivingUpLocked(gapStart);
    std::size_t to = std::max(gapStart, first_ > fileCount_ ? first_ - fileCount_ : 0);
    const std::uint64_t target = memBound_ - memBound_ / 4;
    while (memHeld_ > target) {
        const std::size_t chunkEnd = chunkToFree_ + 1 < chunks_.size() ? chunks_[chunkToFree_ + 1].first : kNoLine;
        const std::size_t blockEnd = blockToFree_ + 1 < index_.size() ? (blockToFree_ + 1) * kBlock : kNoLine;
        const std::size_t next = std::min(chunkEnd, blockEnd);
        if (next == kNoLine)
            break;
        to = std::max(to, next);
        if (chunkEnd <= to) {
            Chunk &c = chunks_[chunkToFree_++];
            memHeld_ -= c.size;
            c.data.reset();
            c.size = c.used = 0;
        }
        if (blockEnd <= to) {
            memHeld_ -= kBlock * sizeof(std::uint64_t);
            index_[blockToFree_++].reset();
        }
    }
    if (fileCount_ + to <= std::max(first_, headLine_))
        return;
    head_ = headLine_;
    first_ = fileCount_ + to;
    if (!toldMemory_) {
        toldMemory_ = true;
        setNoticeLocked(texts::memoryBoundReached(memBound_ / kMiB, head_));
    }
}

// Under both locks: the first chunk and index block that may be given up.
void TConsoleLines::startGivingUpLocked(std::size_t gapStart)
{
    chunkToFree_ = 0;
    while (chunkToFree_ < chunks_.size() && chunks_[chunkToFree_].first < gapStart)
        ++chunkToFree_;
    blockToFree_ = headLine_ > fileCount_ ? gapStart / kBlock + 1 : 0;
}

// Under writeMutex_: memory ran out on the way (the batch is lost from where
// it failed). The part in memory keeps what it has now at most, giving up the
// lines after its head, and the run goes on; the operator is told once.
void TConsoleLines::outOfMemory()
{
    std::unique_lock lock(mutex_);
    memBound_ = std::max<std::uint64_t>(std::min(memBound_, memHeld_), kChunk);
    giveUpMemoryLocked();
    if (!toldNoMemory_) {
        toldNoMemory_ = true;
        setNoticeLocked(texts::outOfMemory(count_, memBound_ / kMiB));
    }
}

// What a batch adds, as composeBatch puts it into out_ and newCheckpoints_.
struct TConsoleLines::Batch
{
    std::uint64_t base;   // where out_ goes: after the owner's unfinished line, if any
    std::uint64_t inFile; // bytes of the owner's unfinished line in the log before out_
    std::uint64_t ended;  // bytes of it already ended as a line of their own
    std::uint64_t lineBytes = 0;
    std::size_t added = 0;  // complete lines
    std::uint64_t tail = 0; // bytes of the owner's unfinished line at the end of out_
    // The head ends at the first line that starts this far into the log.
    std::uint64_t headFrom = static_cast<std::uint64_t>(-1);
    std::size_t headLine = kNoLine;
    std::uint64_t headAt = 0;
};

// A line of the batch starts at `offset` in the log: every kStride-th one of
// the file's part is a checkpoint. Inline: it runs for every line of a flood.
inline void TConsoleLines::lineStartsAt(Batch &batch, std::uint64_t offset)
{
    if ((fileCount_ + batch.added) % kStride == 0)
        newCheckpoints_.push_back(offset);
    if (offset >= batch.headFrom) {
        batch.headLine = fileCount_ + batch.added;
        batch.headAt = offset;
        batch.headFrom = static_cast<std::uint64_t>(-1);
    }
    ++batch.added;
}

// Under writeMutex_: the lines into the log, then, once they are there, into
// the count. The file is written without mutex_, so that a slow disk never
// keeps the window thread waiting. Only this writer changes the file's part.
void TConsoleLines::writeBatch(const QByteArrayView *lines, qsizetype n, QByteArrayView partial, bool owner)
{
    const Batch batch = composeBatch(lines, n, partial, owner);
    if (out_.empty())
        return;
    {
        // Room for the checkpoints before the write: once the lines are in
        // the log, nothing may keep them from the count.
        std::unique_lock lock(mutex_);
        const std::size_t need = checkpoints_.size() + newCheckpoints_.size();
        if (need > checkpoints_.capacity())
            checkpoints_.reserve(std::max(need, 2 * checkpoints_.capacity()));
    }
    keepLength(out_.size());
    if (!writeOut())
        return;
    commitBatch(batch);
    lookAtSpace();
    // A flood's batches are all alike: a buffer of one batch is kept, not a large one of long ago.
    if (out_.capacity() > 4 * kMiB)
        std::string().swap(out_);
}

// Under writeMutex_: the batch as it goes into the log, in out_.
TConsoleLines::Batch TConsoleLines::composeBatch(const QByteArrayView *lines, qsizetype n, QByteArrayView partial,
                                                 bool owner)
{
    out_.clear();
    newCheckpoints_.clear();
    Batch batch{fileEnd_ + partialInFile_, partialInFile_, partialEnded_};
    if (headLine_ == kNoLine)
        batch.headFrom = log_space::kHeadBytes;
    if (!owner && batch.inFile > 0)
        endOwnersLine(batch);
    qsizetype k = 0;
    if (owner && n > 0 && (batch.inFile || batch.ended))
        appendOwnersLine(batch, lines[k++]);
    for (; k < n; ++k) {
        const QByteArrayView line = lines[k];
        lineStartsAt(batch, batch.base + out_.size());
        // A line holds no line end and no NUL (the cutter took them), so
        // that the log reads back line for line.
        out_.append(line.data(), static_cast<std::size_t>(line.size()));
        out_.push_back('\n');
        batch.lineBytes += static_cast<std::uint64_t>(line.size());
    }
    if (owner)
        appendOwnersUnfinished(batch, partial);
    return batch;
}

// Another run's line comes between: the owner's line so far becomes one of its own.
void TConsoleLines::endOwnersLine(Batch &batch)
{
    lineStartsAt(batch, fileEnd_);
    batch.lineBytes += batch.inFile;
    out_.push_back('\n');
    batch.ended += batch.inFile;
    batch.inFile = 0;
}

// The owner's line that was unfinished, now complete: its first bytes are in
// the log already.
void TConsoleLines::appendOwnersLine(Batch &batch, QByteArrayView line)
{
    line = line.sliced(static_cast<qsizetype>(std::min<std::uint64_t>(batch.ended, std::uint64_t(line.size()))));
    const std::uint64_t have = std::min<std::uint64_t>(batch.inFile, std::uint64_t(line.size()));
    lineStartsAt(batch, have ? fileEnd_ : batch.base + out_.size());
    batch.inFile = batch.ended = 0;
    out_.append(line.data() + have, static_cast<std::size_t>(line.size() - static_cast<qsizetype>(have)));
    out_.push_back('\n');
    batch.lineBytes += static_cast<std::uint64_t>(line.size());
}

// The owner's unfinished line: what of it is not in the log yet.
void TConsoleLines::appendOwnersUnfinished(Batch &batch, QByteArrayView partial)
{
    if (std::uint64_t(partial.size()) <= batch.inFile + batch.ended)
        return;
    batch.tail = std::uint64_t(partial.size()) - batch.inFile - batch.ended;
    out_.append(partial.data() + batch.inFile + batch.ended, static_cast<std::size_t>(batch.tail));
}

// Under writeMutex_: out_ into the log. When it fails, the run goes on in
// memory from here, and the operator is told.
bool TConsoleLines::writeOut()
{
    std::string error;
    if (cp::writeAll(log_.file, out_.data(), out_.size(), error))
        return true;
    fileFailed_ = true;
    setNotice(texts::logWriteFailed(pathText(log_.path), QString::fromLocal8Bit(error.c_str()), fileCount_ + 1));
    return false;
}

// Under writeMutex_: the batch, now in the log, into the count.
void TConsoleLines::commitBatch(const Batch &batch)
{
    {
        std::unique_lock lock(mutex_);
        checkpoints_.insert(checkpoints_.end(), newCheckpoints_.begin(), newCheckpoints_.end());
        fileCount_ += batch.added;
        count_ += batch.added;
        // The complete lines end where the unfinished one's bytes begin.
        if (batch.added)
            fileEnd_ = batch.base + out_.size() - batch.tail;
        bytes_ += batch.lineBytes;
    }
    partialInFile_ = batch.inFile + batch.tail;
    partialEnded_ = batch.ended;
    if (batch.headLine != kNoLine) {
        headLine_ = batch.headLine;
        headAt_ = batch.headAt;
    }
}

// Under writeMutex_: the space left is looked at on the first write and then
// every kSpaceCheckEvery bytes.
void TConsoleLines::lookAtSpace()
{
    const bool firstLook = sinceSpaceCheck_ == 0;
    sinceSpaceCheck_ += out_.size();
    if (firstLook || sinceSpaceCheck_ >= checkEvery_) {
        sinceSpaceCheck_ = 1;
        makeRoom();
    }
}

// Under writeMutex_: when the log's file system runs short of the space it
// keeps free, the oldest part of this run's log after its head is given back
// (the file keeps its size and offsets), up to a checkpoint. The head and the
// newest stretch are always kept.
void TConsoleLines::makeRoom()
{
    const cp::Space space = cp::spaceOf(log_.file);
    if (!space.known)
        return;
    const std::uint64_t keep = keepFree_ ? keepFree_ : log_space::reserveFor(space.total);
    // A small reserve is looked at more often, so that the disk never fills between two looks.
    checkEvery_ = std::clamp(keep / 2, kMiB, kSpaceCheckEvery);
    if (space.free >= keep || checkpoints_.size() < first_ / kStride + 2 || headLine_ == kNoLine)
        return;
    // Where what is given up ends so far: the end of the head until the first time.
    const std::uint64_t from = first_ > head_ ? checkpoints_[first_ / kStride] : headAt_;
    const std::uint64_t target = from + (keep - space.free) + std::min(kFreeAhead, keep);
    // From the oldest line kept: the offsets before it may be of the file
    // before another program shortened it.
    const auto kept = checkpoints_.begin() + static_cast<std::ptrdiff_t>(first_ / kStride);
    std::size_t c = static_cast<std::size_t>(std::lower_bound(kept, checkpoints_.end(), target) - checkpoints_.begin());
    c = std::min(c, checkpoints_.size() - 1);
    if (c * kStride <= std::max(first_, headLine_))
        return;
    if (!cp::freeRange(log_.file, from - cut_, checkpoints_[c] - from))
        return;
    {
        std::unique_lock lock(mutex_);
        head_ = headLine_;
        first_ = c * kStride;
    }
    if (!toldDropped_) {
        toldDropped_ = true;
        setNotice(texts::diskNearlyFull(pathText(log_.path), keep / kMiB, head_, first_));
    }
}

// Under writeMutex_: before a batch of `adding` bytes takes the log past its
// length bound, the lines after the head up to a checkpoint are given up, and
// the newest, from there on (log_space::movedOnCut at most), move down to the
// head's end; the file is cut behind them.
void TConsoleLines::keepLength(std::uint64_t adding)
{
    const std::uint64_t end = fileEnd_ + partialInFile_;
    const std::uint64_t bound = log_space::lengthBound(cp::lengthLimit());
    if (end - cut_ + adding <= bound || headLine_ == kNoLine)
        return;
    const std::uint64_t moved = log_space::movedOnCut(bound, headAt_);
    // From the oldest line kept: the offsets before it may be of the file
    // before another program shortened it, larger than those after.
    const auto kept = checkpoints_.begin() + static_cast<std::ptrdiff_t>(first_ / kStride);
    auto c = static_cast<std::size_t>(std::lower_bound(kept, checkpoints_.end(), end - std::min(end, moved)) -
                                      checkpoints_.begin());
    // Never into the head, nor before the lines already given up.
    constexpr auto stride = static_cast<std::size_t>(kStride);
    // After another program shortened the log the oldest line kept may lie
    // between two checkpoints (its own is at the file's start): the next one.
    c = std::max({c, (headLine_ + stride - 1) / stride, first_ > head_ ? (first_ + stride - 1) / stride : 0});
    if (c < checkpoints_.size())
        cutDown(c, end, bound);
}

// Under writeMutex_: lines [headLine_, checkpoint * kStride) are given up, the
// log from that line on moves down to the head's end, and the file is cut
// after it. The lines are given up before the copy overwrites them, and what
// is read changes to the moved copy once it is whole: a read hands out no
// line of another layout than the one it looked at (readFileLines). A copy
// or a cut that fails leaves the log as it was, but for the lines given up.
void TConsoleLines::cutDown(std::size_t checkpoint, std::uint64_t end, std::uint64_t bound)
{
    const std::uint64_t from = checkpoints_[checkpoint];
    const std::uint64_t source = from - cut_;
    const std::uint64_t length = end - from;
    // Where it goes must lie within what is given up.
    if (source < headAt_ + length)
        return;
    const std::uint64_t kept = (first_ > head_ ? checkpoints_[first_ / kStride] : headAt_) - cut_;
    giveUpTo(checkpoint * kStride);
    // What is given up goes back to the file system before the copy takes space.
    cp::freeRange(log_.file, kept, source - kept);
    if (!toldLength_) {
        toldLength_ = true;
        setNotice(texts::lengthBoundReached(pathText(log_.path), bound / kMiB, head_, first_));
    }
    const std::uint64_t was = cut_;
    if (cp::copyDown(log_.file, source, headAt_, length)) {
        setCut(from - headAt_);
        if (cp::truncate(log_.file, headAt_ + length))
            return;
        setCut(was); // the lines are still where they were
    }
    cp::freeRange(log_.file, headAt_, length);
}

// Under writeMutex_: a read of them that began before hands none of them out
// after this (it sees the layout change).
void TConsoleLines::giveUpTo(std::size_t line)
{
    std::unique_lock lock(mutex_);
    head_ = headLine_;
    first_ = std::max(first_, line);
    ++layout_;
}

// Under writeMutex_: the lines kept after the head are read at their offset - cut from now on.
void TConsoleLines::setCut(std::uint64_t cut)
{
    std::unique_lock lock(mutex_);
    cut_ = cut;
    ++layout_;
}

bool TConsoleLines::followFile()
{
    std::unique_lock w(writeMutex_, std::try_to_lock);
    if (!w.owns_lock())
        return false;
    try {
        return followFileLocked();
    } catch (const std::bad_alloc &) {
        outOfMemory();
        return false;
    }
}

// Under writeMutex_: the file shorter than what was written into it is taken
// as it is now. Only another program shortens it below that: the writer
// appends, gives space back without changing the length, and cuts the file
// (cutDown) only down to its own physical end, fileEnd_ - cut_.
bool TConsoleLines::followFileLocked()
{
    if (log_.file == cp::kNoHandle || fileFailed_)
        return false;
    // What this store wrote ends cut_ bytes before its logical end: its own
    // cut (cutDown) is not another program's.
    const std::uint64_t written = fileEnd_ + partialInFile_ - cut_;
    if (written == 0)
        return false;
    const std::uint64_t size = cp::fileSize(log_.file);
    if (size >= written)
        return false;
    char first;
    if (size == 0 && cp::readAt(log_.file, 0, &first, 1) != 0)
        return false; // the size could not be told
    takeShortenedFile(size);
    return true;
}

// What the file holds from its start, read as lines from line firstLine on.
struct TConsoleLines::Reread
{
    std::uint64_t end = 0; // bytes read
    std::size_t lines = 0;
    std::uint64_t lineBytes = 0;
    std::vector<std::uint64_t> checkpoints; // where its lines of a multiple of kStride start
    bool endsWithLf = true;
};

// The bytes [0, size) of the log as lines, cut as readLine cuts them: at LF,
// CR or CR LF (NULs after the CR skipped), NULs dropped. A last line without
// an end counts too.
TConsoleLines::Reread TConsoleLines::rereadFile(std::uint64_t size, std::size_t firstLine) const
{
    Reread r;
    std::string buf(kReadBlock, '\0');
    bool open = false, afterCr = false;
    while (r.end < size) {
        const long got = cp::readAt(log_.file, r.end, buf.data(),
                                    static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, size - r.end)));
        if (got <= 0)
            break;
        const char *p = buf.data();
        const char *stop = p + got;
        while (p < stop) {
            if (afterCr && (*p == '\0' || *p == '\n')) {
                afterCr = *p == '\0';
                ++p;
                continue;
            }
            afterCr = false;
            if (!open && (firstLine + r.lines) % kStride == 0)
                r.checkpoints.push_back(r.end + static_cast<std::uint64_t>(p - buf.data()));
            open = true;
            const void *lf = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
            const char *e = lf ? static_cast<const char *>(lf) : stop;
            if (const void *cr = std::memchr(p, '\r', static_cast<std::size_t>(e - p)))
                e = static_cast<const char *>(cr);
            r.lineBytes += static_cast<std::uint64_t>(e - p - std::count(p, e, '\0'));
            if (e == stop)
                break;
            afterCr = *e == '\r';
            open = false;
            ++r.lines;
            p = e + 1;
        }
        r.end += static_cast<std::uint64_t>(got);
        r.endsWithLf = buf[static_cast<std::size_t>(got) - 1] == '\n';
    }
    if (open)
        ++r.lines;
    return r;
}

// Under writeMutex_: the log is `size` bytes long now, less than was written
// into it. The lines so far are given up, head and all (what they were is no
// longer known); what the file holds follows them as lines, ended with a line
// end of ours where its last line has none, so that the run's next lines
// start lines of their own.
void TConsoleLines::takeShortenedFile(std::uint64_t size)
{
    const std::size_t from = fileCount_;
    Reread r = rereadFile(size, from);
    if (!r.endsWithLf) {
        out_.assign(1, '\n');
        if (!writeOut())
            r = Reread{}; // the run goes on in memory; the file's lines are all given up
        else
            ++r.end;
    }
    std::unique_lock lock(mutex_);
    checkpoints_.reserve(checkpoints_.size() + r.checkpoints.size());
    // Line `from` starts the file; the reader starts there for the lines after it.
    if (from % kStride != 0)
        checkpoints_[from / kStride] = 0;
    checkpoints_.insert(checkpoints_.end(), r.checkpoints.begin(), r.checkpoints.end());
    fileCount_ += r.lines;
    count_ += r.lines;
    fileEnd_ = r.end;
    bytes_ += r.lineBytes;
    head_ = 0;
    first_ = from;
    rebaseLine_ = from;
    // The offsets from line `from` on are of the file as it is now, so
    // nothing is cut out of it: from here on logical and physical offsets are
    // the same until the next cut, which subtracts from both as before (the
    // offsets of the lines given up before `from` are never read again).
    cut_ = 0;
    // One more change of layout: a read that began before hands none of the
    // file's old lines out, and the reader's cache is dropped.
    ++layout_;
    lock.unlock();
    headLine_ = 0;
    headAt_ = 0;
    partialInFile_ = partialEnded_ = 0;
}

int TConsoleLines::byteAt(std::uint64_t at, std::uint64_t end) const
{
    if (at >= end)
        return -1;
    if (at < blockAt_ || at >= blockAt_ + blockLen_) {
        if (block_.size() < kReadBlock)
            block_.resize(kReadBlock);
        const long got = cp::readAt(log_.file, at, block_.data(),
                                    static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, end - at)));
        if (got <= 0) {
            blockLen_ = 0;
            return -1;
        }
        blockAt_ = at;
        blockLen_ = static_cast<std::size_t>(got);
    }
    return static_cast<unsigned char>(block_[static_cast<std::size_t>(at - blockAt_)]);
}

// Under readMutex_: the line at `at`, into line_ when wanted, `at` moved past
// its end. A line ends at LF, CR or CR LF and NULs are dropped, as the cutter
// does (the lines written here hold none). False when the bytes ran out (the
// end of the file's part, or a failed read) before a line end. Inline: it runs
// for every line a read passes.
inline bool TConsoleLines::readLine(std::uint64_t &at, std::uint64_t end, bool wanted) const
{
    line_.clear();
    for (;;) {
        if (byteAt(at, end) < 0)
            return false;
        const char *p = block_.data() + (at - blockAt_);
        const std::size_t avail = static_cast<std::size_t>(blockAt_ + blockLen_ - at);
        const void *lf = std::memchr(p, '\n', avail);
        std::size_t len = lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - p) : avail;
        if (const void *cr = std::memchr(p, '\r', len))
            len = static_cast<std::size_t>(static_cast<const char *>(cr) - p);
        if (wanted)
            appendWithoutNuls(line_, p, len);
        at += len;
        if (len == avail)
            continue; // the line goes on in the next block
        const char endByte = p[len];
        ++at;
        if (endByte == '\r') {
            int b;
            while ((b = byteAt(at, end)) == 0)
                ++at;
            if (b == '\n')
                ++at;
        }
        return true;
    }
}

// Under readMutex_: the lines [first, last) of the file, read on from the
// checkpoint (or from where the last read ended, when that is nearer). Each
// line is handed to f only once it is known to have been read in the layout
// of `look`; the line where the writer changed the layout meanwhile is
// returned, `last` when all went.
std::size_t TConsoleLines::readFileLines(std::size_t first, std::size_t last, std::uint64_t checkpoint,
                                         std::size_t checkpointLine, const Look &look,
                                         const std::function<void(qsizetype, QByteArrayView)> &f) const
{
    if (look.layout != cacheLayout_) {
        cacheLayout_ = look.layout;
        blockLen_ = 0;
        cursorValid_ = false;
    }
    std::size_t line = checkpointLine;
    std::uint64_t at = checkpoint;
    if (cursorValid_ && cursorLine_ <= first && cursorLine_ >= checkpointLine) {
        line = cursorLine_;
        at = cursorAt_;
    }
    bool ok = true;
    while (line < last) {
        const bool wanted = line >= first;
        ok = readLine(at, look.end, wanted);
        if (!ok && line_.empty())
            break;
        if (wanted && layout_ != look.layout)
            return line;
        if (wanted)
            f(static_cast<qsizetype>(line), QByteArrayView(line_.data(), static_cast<qsizetype>(line_.size())));
        ++line;
        if (!ok)
            break;
    }
    cursorLine_ = line;
    cursorAt_ = at;
    cursorValid_ = ok;
    if (line < last && layout_ != look.layout)
        return line;
    // Whatever could not be read (a failing disk) still comes, empty.
    for (; line < last; ++line)
        if (line >= first)
            f(static_cast<qsizetype>(line), QByteArrayView());
    return last;
}

TConsoleLines::Look TConsoleLines::lookNow() const
{
    std::shared_lock lock(mutex_);
    return Look{count_, fileCount_, head_, first_, fileEnd_ - cut_, cut_, layout_};
}

// Readers never wait for the writer's disk, nor it for them: a read that
// meets lines moved on the way looks again and goes on from there.
void TConsoleLines::forEach(qsizetype first, qsizetype last,
                            const std::function<void(qsizetype, QByteArrayView)> &f) const
{
    std::size_t from = static_cast<std::size_t>(std::max<qsizetype>(first, 0));
    for (;;) {
        const Look look = lookNow();
        const std::size_t to = std::min(static_cast<std::size_t>(std::max<qsizetype>(last, 0)), look.count);
        if (from >= to)
            return;
        from = readFrom(from, to, look, f);
    }
}

// Lines [from, to) as `look` has them; the line it got to.
std::size_t TConsoleLines::readFrom(std::size_t from, std::size_t to, const Look &look,
                                    const std::function<void(qsizetype, QByteArrayView)> &f) const
{
    // The head is where it was written; the lines kept after it are cut lower.
    if (from < std::min(to, look.head)) {
        from = readKept(from, std::min(to, look.head), look, 0, f);
        if (from < std::min(to, look.head))
            return from;
    }
    // Lines given up read as empty.
    for (; from < std::min(to, look.kept); ++from)
        f(static_cast<qsizetype>(from), QByteArrayView());
    return from < to ? readKept(from, to, look, look.cut, f) : to;
}

// Lines [i, to) of a part kept, from the file (at their offsets - shift) and
// then from memory; the line it got to.
std::size_t TConsoleLines::readKept(std::size_t i, std::size_t to, const Look &look, std::uint64_t shift,
                                    const std::function<void(qsizetype, QByteArrayView)> &f) const
{
    const std::size_t inFile = look.inFile;
    if (i < std::min(to, inFile)) {
        std::uint64_t checkpoint;
        std::size_t checkpointLine = i / kStride * kStride;
        {
            std::shared_lock lock(mutex_);
            checkpoint = checkpoints_[i / kStride] - shift;
            // The file read in anew: its first line is where the reading starts.
            if (rebaseLine_ > checkpointLine && rebaseLine_ <= i)
                checkpointLine = rebaseLine_;
        }
        const std::size_t end = std::min(to, inFile);
        std::lock_guard read(readMutex_);
        i = readFileLines(i, end, checkpoint, checkpointLine, look, f);
        if (i < end)
            return i;
    }
    if (i < to) {
        // The memory of lines given up since the caller looked is gone.
        std::shared_lock lock(mutex_);
        for (; i < to; ++i)
            f(static_cast<qsizetype>(i), i >= head_ && i < first_ ? QByteArrayView() : viewLocked(i - inFile));
    }
    return to;
}
