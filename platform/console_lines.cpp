/*
 * Packs the bytes of appended lines end to end into large chunks and records each line's start in
 * an index, so a line's length is not stored but follows from the next start. Writers hold
 * `mutex_` exclusively while they copy bytes, fill the index slot and raise the count; readers
 * share it and find a line by arithmetic alone. New chunks and index blocks come from a small
 * stock that a helper thread refills under a second mutex, taken by writers while they hold
 * `mutex_`.
 */
#include "platform/console_lines.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <type_traits>

// Made ahead only once a log has filled its first chunk or index block: a short
// log costs no thread and no memory it does not use.
struct TConsoleLines::Spares {
    static constexpr std::size_t kAhead = 2;
    std::mutex mutex;
    std::vector<std::unique_ptr<char[]>> chunks;
    std::vector<std::unique_ptr<std::uint64_t[]>> blocks;
    // Stays false until a block is first asked for, so until then the helper makes chunks only.
    bool wantBlocks = false;
    bool running = false;
    bool stopping = false;
    std::thread helper;

    // One write a page makes the kernel map it now, on the helper's thread.
    template <typename T>
    static std::unique_ptr<T[]> touched(std::size_t n)
    {
        auto p = std::make_unique_for_overwrite<T[]>(n);
        auto *bytes = reinterpret_cast<unsigned char *>(p.get());
        // A 2 MiB chunk takes 512 of these writes, an index block of 65536 entries 128.
        for (std::size_t i = 0; i < n * sizeof(T); i += 4096)
            bytes[i] = 0;
        return p;
    }

    bool fullLocked() const { return chunks.size() >= kAhead && (!wantBlocks || blocks.size() >= kAhead); }

    // Under `mutex`: starts the helper unless it runs or enough are ready.
    void refillLocked()
    {
        if (running || stopping || fullLocked())
            return;
        // Joining with `mutex` held cannot deadlock, since the helper takes no lock after clearing
        // `running`. Without the join, assigning to a joinable std::thread would terminate the
        // program.
        if (helper.joinable())
            helper.join(); // it has finished: it cleared `running` as its last act
        running = true;
        helper = std::thread([this] {
            for (;;) {
                bool chunk;
                {
                    // The lock covers only the decision; the memory is made and touched outside
                    // it, so that a writer in `take` does not wait for that.
                    std::lock_guard lock(mutex);
                    if (stopping || fullLocked()) {
                        running = false;
                        return;
                    }
                    chunk = chunks.size() < kAhead;
                }
                if (chunk) {
                    auto c = touched<char>(kChunk);
                    std::lock_guard lock(mutex);
                    chunks.push_back(std::move(c));
                } else {
                    auto b = touched<std::uint64_t>(kBlock);
                    std::lock_guard lock(mutex);
                    blocks.push_back(std::move(b));
                }
            }
        });
    }

    // Returns null when nothing is ready, and the caller then allocates for itself; either way the
    // helper is set to refill.
    template <typename T>
    std::unique_ptr<T[]> take(std::vector<std::unique_ptr<T[]>> &from)
    {
        std::lock_guard lock(mutex);
        std::unique_ptr<T[]> p;
        if (!from.empty()) {
            p = std::move(from.back());
            from.pop_back();
        }
        if constexpr (std::is_same_v<T, std::uint64_t>)
            wantBlocks = true;
        refillLocked();
        return p;
    }

    ~Spares()
    {
        {
            // The lock must be released before the join: the helper needs it to store its last
            // piece and to see `stopping`.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        if (helper.joinable())
            helper.join();
    }
};

TConsoleLines::TConsoleLines() : spares_(std::make_unique<Spares>()) {}

TConsoleLines::~TConsoleLines() = default;

void TConsoleLines::openBlockLocked()
{
    std::unique_ptr<std::uint64_t[]> block;
    if (!index_.empty())
        block = spares_->take(spares_->blocks);
    if (!block)
        block = std::make_unique_for_overwrite<std::uint64_t[]>(kBlock);
    index_.push_back(std::move(block));
}

void TConsoleLines::openChunkLocked(std::size_t atLeast)
{
    std::unique_ptr<char[]> data;
    // A spare holds exactly `kChunk` bytes, so a longer line cannot use one.
    if (atLeast <= kChunk && !chunks_.empty())
        data = spares_->take(spares_->chunks);
    const std::size_t size = std::max(kChunk, atLeast);
    if (!data)
        data = std::make_unique_for_overwrite<char[]>(size);
    chunks_.push_back(Chunk{std::move(data), size, 0});
}

qsizetype TConsoleLines::Count() const
{
    std::shared_lock lock(mutex_);
    return static_cast<qsizetype>(count_);
}

std::uint64_t TConsoleLines::Bytes() const
{
    std::shared_lock lock(mutex_);
    return bytes_;
}

QByteArrayView TConsoleLines::viewLocked(qsizetype i) const
{
    const auto k = static_cast<std::size_t>(i);
    constexpr std::uint64_t offsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
    const std::uint64_t start = index_[k >> kBlockBits][k & (kBlock - 1)];
    const std::size_t chunk = static_cast<std::size_t>(start >> kOffsetBits);
    const std::size_t offset = static_cast<std::size_t>(start & offsetMask);
    // The line ends where the next one starts, or at the end of what its chunk holds.
    std::size_t end = chunks_[chunk].used;
    if (k + 1 < count_) {
        const std::uint64_t next = index_[(k + 1) >> kBlockBits][(k + 1) & (kBlock - 1)];
        // A next line in another chunk says nothing about where this one ends, so `used` stands.
        if ((next >> kOffsetBits) == chunk)
            end = static_cast<std::size_t>(next & offsetMask);
    }
    return QByteArrayView(chunks_[chunk].data.get() + offset, static_cast<qsizetype>(end - offset));
}

QByteArray TConsoleLines::operator[](qsizetype i) const
{
    std::shared_lock lock(mutex_);
    return viewLocked(i).toByteArray();
}

void TConsoleLines::addLocked(QByteArrayView line)
{
    const auto n = static_cast<std::size_t>(line.size());
    // With 2097100 of 2097152 bytes used, a line of 100 opens a new chunk and the last 52 bytes
    // stay unused. An empty line still fits a full chunk.
    if (chunks_.empty() || chunks_.back().used + n > chunks_.back().size)
        openChunkLocked(n);
    Chunk &c = chunks_.back();
    // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
    if (n)
        std::memcpy(c.data.get() + c.used, line.data(), n);
    // True at counts 0, 65536, 131072: the last block is full or there is none yet.
    if ((count_ & (kBlock - 1)) == 0)
        openBlockLocked();
    index_.back()[count_ & (kBlock - 1)] = (static_cast<std::uint64_t>(chunks_.size() - 1) << kOffsetBits) | c.used;
    c.used += n;
    ++count_;
    bytes_ += n;
}

void TConsoleLines::Add(QByteArrayView line)
{
    std::unique_lock lock(mutex_);
    addLocked(line);
}

void TConsoleLines::AddBatch(const QByteArrayView *lines, qsizetype n)
{
    std::unique_lock lock(mutex_);
    qsizetype k = 0;
    while (k < n) {
        if (chunks_.empty()) {
            addLocked(lines[k++]);
            continue;
        }
        // As many lines as the last chunk still takes, without the checks of addLocked.
        Chunk &c = chunks_.back();
        // The chunk half of the index entry, the same for each line this pass puts in the chunk.
        const std::uint64_t tag = static_cast<std::uint64_t>(chunks_.size() - 1) << kOffsetBits;
        std::size_t used = c.used;
        for (; k < n; ++k) {
            const auto len = static_cast<std::size_t>(lines[k].size());
            if (used + len > c.size)
                break;
            if ((count_ & (kBlock - 1)) == 0)
                openBlockLocked();
            index_.back()[count_ & (kBlock - 1)] = tag | used;
            if (len)
                std::memcpy(c.data.get() + used, lines[k].data(), len);
            used += len;
            bytes_ += len;
            ++count_;
        }
        // Must be stored before `addLocked`, which reads it to see whether the line fits, and may
        // grow `chunks_` and so invalidate `c`.
        c.used = used;
        if (k < n)
            addLocked(lines[k++]); // opens the next chunk
    }
}

void TConsoleLines::ForEach(qsizetype first, qsizetype last,
                            const std::function<void(qsizetype, QByteArrayView)> &f) const
{
    std::shared_lock lock(mutex_);
    // Limits outside the log are clamped, so a range past the end calls nothing. Writers wait
    // until the last call of `f` returns.
    last = std::min<qsizetype>(last, static_cast<qsizetype>(count_));
    for (qsizetype i = std::max<qsizetype>(first, 0); i < last; ++i)
        f(i, viewLocked(i));
}
