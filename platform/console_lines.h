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
    TConsoleLines() = default;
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
    struct Ref { std::uint32_t chunk; std::uint32_t offset; std::uint64_t length; };
    static constexpr std::size_t kChunk = 1u << 20;
    mutable std::shared_mutex mutex_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::vector<std::size_t> chunkSizes_;
    std::size_t used_ = 0; // bytes used in the last chunk
    std::vector<Ref> index_;
    std::uint64_t bytes_ = 0;
    void addLocked(QByteArrayView line);
    QByteArrayView viewLocked(qsizetype i) const;
};

using TConsoleLinesPtr = std::shared_ptr<TConsoleLines>;
