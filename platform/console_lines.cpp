#include "platform/console_lines.h"

#include <algorithm>
#include <cstring>

qsizetype TConsoleLines::Count() const
{
    std::shared_lock lock(mutex_);
    return static_cast<qsizetype>(index_.size());
}

std::uint64_t TConsoleLines::Bytes() const
{
    std::shared_lock lock(mutex_);
    return bytes_;
}

QByteArrayView TConsoleLines::viewLocked(qsizetype i) const
{
    const Ref &r = index_[static_cast<std::size_t>(i)];
    return QByteArrayView(chunks_[r.chunk].get() + r.offset, static_cast<qsizetype>(r.length));
}

QByteArray TConsoleLines::operator[](qsizetype i) const
{
    std::shared_lock lock(mutex_);
    return viewLocked(i).toByteArray();
}

void TConsoleLines::addLocked(QByteArrayView line)
{
    const auto n = static_cast<std::size_t>(line.size());
    if (chunks_.empty() || used_ + n > chunkSizes_.back()) {
        // A line longer than a chunk gets a chunk of its own size.
        const std::size_t size = std::max(kChunk, n);
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        chunkSizes_.push_back(size);
        used_ = 0;
    }
    if (n)
        std::memcpy(chunks_.back().get() + used_, line.data(), n);
    index_.push_back(Ref{static_cast<std::uint32_t>(chunks_.size() - 1),
                         static_cast<std::uint32_t>(used_), n});
    used_ += n;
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
    for (qsizetype k = 0; k < n; ++k)
        addLocked(lines[k]);
}

void TConsoleLines::ForEach(qsizetype first, qsizetype last,
                            const std::function<void(qsizetype, QByteArrayView)> &f) const
{
    std::shared_lock lock(mutex_);
    last = std::min<qsizetype>(last, static_cast<qsizetype>(index_.size()));
    for (qsizetype i = std::max<qsizetype>(first, 0); i < last; ++i)
        f(i, viewLocked(i));
}
