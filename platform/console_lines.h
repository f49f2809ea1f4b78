// The lines of a console run: append-only, shared by the worker and the window
// thread, the bytes held once with an index so that the log view can read any
// line without a second copy of the log.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

class TConsoleLines final
{
public:
    TConsoleLines();
    ~TConsoleLines();
    TConsoleLines(const TConsoleLines &) = delete;
    TConsoleLines &operator=(const TConsoleLines &) = delete;

    // Number of lines; never shrinks.
    qsizetype Count() const;
    // A copy of line i (0 <= i < Count()).
    QByteArray operator[](qsizetype i) const;
    // Total bytes of all lines, without line ends.
    std::uint64_t Bytes() const;

    void Add(QByteArrayView line);
    // Adds several lines under one lock (lines[k] for k in [0, n)).
    void AddBatch(const QByteArrayView *lines, qsizetype n);

    // Calls f(index, bytes) for every line in [first, last) under one shared lock.
    // f must not call back into this object. The views are valid only inside f.
    void ForEach(qsizetype first, qsizetype last,
                 const std::function<void(qsizetype, QByteArrayView)> &f) const;

private:
    // A line never spans chunks; a line longer than a chunk gets a chunk of its own.
    struct Chunk { std::unique_ptr<char[]> data; std::size_t size = 0; std::size_t used = 0; };
    static constexpr std::size_t kChunk = 2u << 20;
    // Each line's start, (chunk << 40) | offset, in blocks that are never moved,
    // so that the index grows without copies: 8 bytes a line.
    static constexpr int kBlockBits = 16;
    static constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;
    static constexpr int kOffsetBits = 40;
    // Chunks and index blocks whose pages a helper thread has already touched,
    // so that the writer of a flood does not wait for the kernel to clear
    // fresh memory.
    struct Spares;
    std::unique_ptr<Spares> spares_;
    mutable std::shared_mutex mutex_;
    std::vector<Chunk> chunks_;
    std::vector<std::unique_ptr<std::uint64_t[]>> index_;
    std::size_t count_ = 0;
    std::uint64_t bytes_ = 0;
    void addLocked(QByteArrayView line);
    void openChunkLocked(std::size_t atLeast);
    void openBlockLocked();
    QByteArrayView viewLocked(qsizetype i) const;
};

using TConsoleLinesPtr = std::shared_ptr<TConsoleLines>;
