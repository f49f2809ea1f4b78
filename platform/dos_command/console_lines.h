// The lines of a console run: append-only, shared by the worker and the window
// thread. A run's lines go, as they come, into the run's log file ("line\n"
// each), and only a sparse index of them stays in memory (the offset of every
// kStride-th line), so that the bytes of a long run live in the file and the
// page cache, not in this program's heap; a line is found from its checkpoint
// by a scan of at most kStride lines. What cannot be written (no file, a failing disk) is
// kept in memory, within a bound. When the disk runs short, the log would pass
// its length bound (log_space::lengthBound: also a file-size limit) or the
// memory bound is reached, the head of the run (its start-up lines) and its
// newest lines are kept and the oldest lines after the head are given up.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/dos_command/console_process.h"

class TConsoleLines final
{
public:
    // Lines kept in memory only.
    TConsoleLines();
    // Lines written into `log`, which the list owns from now on (and closes);
    // a log without a file (log.error says why) keeps them in memory.
    explicit TConsoleLines(console_process::LogFile log);
    ~TConsoleLines();
    TConsoleLines(const TConsoleLines &) = delete;
    TConsoleLines &operator=(const TConsoleLines &) = delete;

    // Number of lines; never shrinks.
    qsizetype Count() const;
    // The lines given up, [from, to): the head before them (the run's first
    // lines, at least log_space::kHeadBytes of them) and the lines from `to`
    // on are kept. None (from == to) unless the disk ran short, the memory
    // bound was reached or another program shortened the log (followFile:
    // then no head, from == 0). Lines given up read as empty.
    struct Gap
    {
        qsizetype from = 0;
        qsizetype to = 0;
    };
    Gap omitted() const;
    // The oldest line kept after those given up (omitted().to).
    qsizetype first() const;
    // A copy of line i (0 <= i < Count()).
    QByteArray operator[](qsizetype i) const;
    // Total bytes of all lines, without line ends.
    std::uint64_t bytes() const;

    void Add(QByteArrayView line);
    // Adds several lines at once (lines[k] for k in [0, n)). Readers are never
    // kept waiting for the disk.
    // The run that owns the log also gives its unfinished line as it is now:
    // its bytes go into the log at once, so that the log misses nothing when
    // this program is killed; the line, once complete, is not written again.
    // Lines of another run (one that outlived the start of this one) go in
    // whole; an unfinished line of the owner they meet is ended there.
    void addBatch(const QByteArrayView *lines, qsizetype n, QByteArrayView partial = {}, bool owner = true);

    // Calls f(index, bytes) for every line in [first, last). f must not call
    // back into this object. The views are valid only inside f.
    void forEach(qsizetype first, qsizetype last, const std::function<void(qsizetype, QByteArrayView)> &f) const;

    // Looks at the log's length: when another program has made the file
    // shorter than what was written into it (emptied, cut or rewritten it),
    // every line so far is given up and what the file holds now is read in
    // as the lines after them; the run's next lines follow. True when that
    // happened. The writer looks before each batch; a reader calls this before
    // it reads, and is never kept waiting: while the writer is busy it gets
    // false (the writer then looks itself).
    bool followFile();

    // The open log (kNoHandle: none, or no longer written) and its path.
    console_process::Handle file() const;
    std::filesystem::path path() const;

    // What the operator has not yet been told about the log (no file, a
    // failed write, the oldest part given up for space); empty when nothing.
    // Each trouble is told once.
    QString takeNotice();

    // The free space the log's file system keeps: below it the oldest part of
    // the log after its head is given up. 0 (the default):
    // log_space::reserveFor, the smaller of 10 % of the file system and 1 GiB.
    void setKeepFree(std::uint64_t bytes);
    // The memory the lines kept in memory may hold (their bytes and their
    // index); past it the oldest of them after the head are given up until a
    // quarter of it is free. 0: kMemoryBytes.
    void setMemoryBound(std::uint64_t bytes);
    static constexpr std::uint64_t kMemoryBytes = std::uint64_t{64} << 20;

    // Lines between two checkpoints of the index.
    static constexpr qsizetype kStride = 256;

private:
    // ---- The part in memory: lines [fileCount_, count_). ----
    // A line never spans chunks; a line longer than a chunk gets a chunk of its own.
    struct Chunk
    {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
        std::size_t first = 0; // the line (of the part in memory) it starts with
    };
    static constexpr std::size_t kChunk = 2u << 20;
    // Each line's start, (chunk << 40) | offset, in blocks that are never moved,
    // so that the index grows without copies: 8 bytes a line.
    static constexpr int kBlockBits = 16;
    static constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;
    static constexpr int kOffsetBits = 40;
    mutable std::shared_mutex mutex_;
    std::vector<Chunk> chunks_;
    std::vector<std::unique_ptr<std::uint64_t[]>> index_;
    std::size_t memCount_ = 0;
    std::uint64_t memHeld_ = 0; // bytes of chunks_ and index_
    void addToMemory(const QByteArrayView *lines, qsizetype n);
    qsizetype fillChunkLocked(const QByteArrayView *lines, qsizetype k, qsizetype n);
    void addLocked(QByteArrayView line);
    void openChunkLocked(std::size_t atLeast);
    void openBlockLocked();
    QByteArrayView viewLocked(std::size_t k) const;

    // ---- Guarded by mutex_. ----
    // Offsets in the log are those of the run's whole output: the bytes cut
    // out after the head (cut_) are not there any more, so a line kept after
    // them is at its offset - cut_ in the file.
    std::size_t count_ = 0;
    std::size_t fileCount_ = 0; // lines [0, fileCount_) are in the file
    std::size_t head_ = 0;      // lines [head_, first_) are given up
    std::size_t first_ = 0;     // the oldest line kept after them
    std::uint64_t fileEnd_ = 0; // the end of the last line in the file
    std::uint64_t cut_ = 0;
    // Changed (under mutex_) whenever lines are given up or moved; a read
    // looks at it after each line it read, without the lock.
    std::atomic<std::uint64_t> layout_{0};
    std::uint64_t bytes_ = 0;
    std::vector<std::uint64_t> checkpoints_; // start of line k * kStride
    std::size_t rebaseLine_ = 0;             // the line at the file's start, since it was last read in anew
    QString notice_;

    // ---- The writer's (one thread at a time, under writeMutex_). ----
    std::mutex writeMutex_;
    console_process::LogFile log_;
    std::atomic<bool> fileFailed_{false};
    bool toldDropped_ = false;
    bool toldLength_ = false;
    bool toldMemory_ = false;
    bool toldNoMemory_ = false;
    std::uint64_t keepFree_ = 0;
    std::uint64_t memBound_ = kMemoryBytes;
    // The head: lines [0, headLine_); the line after it starts at headAt_ in
    // the log. kNoLine until the run has that much.
    static constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);
    std::size_t headLine_ = kNoLine;
    std::uint64_t headAt_ = 0;
    // The next chunk and index block of the part in memory that may be given up.
    std::size_t chunkToFree_ = kNoLine;
    std::size_t blockToFree_ = 0;
    std::uint64_t sinceSpaceCheck_ = 0;
    std::uint64_t checkEvery_ = std::uint64_t{16} << 20;
    std::uint64_t partialInFile_ = 0; // bytes of the owner's unfinished line after fileEnd_
    std::uint64_t partialEnded_ = 0;  // bytes of it already ended as a line of their own
    std::string out_;                 // the batch as written
    std::vector<std::uint64_t> newCheckpoints_;
    struct Batch;
    void writeBatch(const QByteArrayView *lines, qsizetype n, QByteArrayView partial, bool owner);
    Batch composeBatch(const QByteArrayView *lines, qsizetype n, QByteArrayView partial, bool owner);
    void lineStartsAt(Batch &batch, std::uint64_t offset);
    void endOwnersLine(Batch &batch);
    void appendOwnersLine(Batch &batch, QByteArrayView line);
    void appendOwnersUnfinished(Batch &batch, QByteArrayView partial);
    bool writeOut();
    void commitBatch(const Batch &batch);
    void lookAtSpace();
    void makeRoom();
    void keepLength(std::uint64_t adding);
    void cutDown(std::size_t checkpoint, std::uint64_t end, std::uint64_t bound);
    void giveUpTo(std::size_t line);
    void setCut(std::uint64_t cut);
    void noteHead(const QByteArrayView *lines, qsizetype n);
    void giveUpMemoryLocked();
    void startGivingUpLocked(std::size_t gapStart);
    void outOfMemory();
    void setNotice(const QString &text);
    void setNoticeLocked(const QString &text);
    struct Reread;
    bool followFileLocked();
    Reread rereadFile(std::uint64_t size, std::size_t firstLine) const;
    void takeShortenedFile(std::uint64_t size);

    // ---- The reader's cache (under readMutex_): one block of the file and
    // where the last line read ended, so that reading on is cheap; both of
    // the layout cacheLayout_. A reader holds it only while it reads the
    // file, never with another of the store's locks. ----
    mutable std::mutex readMutex_;
    mutable std::string block_;
    mutable std::uint64_t blockAt_ = 0;
    mutable std::size_t blockLen_ = 0;
    mutable std::string line_;
    mutable std::size_t cursorLine_ = 0;
    mutable std::uint64_t cursorAt_ = 0;
    mutable bool cursorValid_ = false;
    mutable std::uint64_t cacheLayout_ = 0;
    // What a read goes by, taken at its start and again when the layout changed on the way.
    struct Look
    {
        std::size_t count, inFile, head, kept;
        std::uint64_t end; // in the file: the end of its last line
        std::uint64_t cut;
        std::uint64_t layout;
    };
    Look lookNow() const;
    std::size_t readFrom(std::size_t from, std::size_t to, const Look &look,
                         const std::function<void(qsizetype, QByteArrayView)> &f) const;
    std::size_t readKept(std::size_t first, std::size_t last, const Look &look, std::uint64_t shift,
                         const std::function<void(qsizetype, QByteArrayView)> &f) const;
    std::size_t readFileLines(std::size_t first, std::size_t last, std::uint64_t checkpoint, std::size_t checkpointLine,
                              const Look &look, const std::function<void(qsizetype, QByteArrayView)> &f) const;
    bool readLine(std::uint64_t &at, std::uint64_t end, bool wanted) const;
    int byteAt(std::uint64_t at, std::uint64_t end) const;
};

using TConsoleLinesPtr = std::shared_ptr<TConsoleLines>;
