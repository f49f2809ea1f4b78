#include "platform/widgets/rich_edit_layout.h"

#include <QFontMetrics>
#include <QPointF>
#include <algorithm>
#include <vector>

#include "platform/widgets/widgets_texts.h"

namespace rich_edit {

namespace {

// Bounds of the cache: pieces and characters.
constexpr std::size_t kCacheBlocks = 2048;
// Checked before a piece is added, so the total may pass this by the last piece's characters.
constexpr qsizetype kCacheChars = 1 << 20;
// Bound of the encodings kept of the lines of several pieces.
constexpr std::size_t kLongLines = 4096;

// Wraps the layout's text into rows of `width`; returns how many (at least 1).
int wrap(QTextLayout &layout, int width, int rowH)
{
    layout.beginLayout();
    int rows = 0;
    for (;;) {
        QTextLine l = layout.createLine();
        if (!l.isValid())
            break;
        l.setLineWidth(width);
        // Rows sit at multiples of rowH, whatever height Qt gives the line, so row numbers convert
        // to pixels by multiplication.
        l.setPosition(QPointF(0, rows * rowH));
        ++rows;
    }
    layout.endLayout();
    return std::max(rows, 1);
}

} // namespace

// Rounds up, and an empty line still has one piece to show: 0 and 8192 bytes give 1, 8193 gives 2.
qsizetype pieceCount(qsizetype bytes) { return bytes <= 0 ? 1 : (bytes + kPiece - 1) / kPiece; }

qsizetype pieceStart(QByteArrayView v, qsizetype piece)
{
    if (piece <= 0)
        return 0;
    qsizetype pos = piece * kPiece;
    if (pos >= v.size())
        return v.size();
    // A UTF-8 character has at most three continuation bytes, so three steps back reach its lead
    // byte. If one fills bytes 8190 to 8193, piece 1 starts at 8190 instead of 8192. The limit
    // also bounds the walk in bytes that are not UTF-8.
    const qsizetype floor = pos - 3;
    while (pos > floor && (static_cast<unsigned char>(v[pos]) & 0xC0) == 0x80)
        --pos;
    return pos;
}

QString pieceText(QByteArrayView v, qsizetype piece, console_text::Encoding e)
{
    const qsizetype from = pieceStart(v, piece);
    // The end is the next piece's start by the same rule, so neighbouring pieces neither overlap
    // nor leave bytes out.
    const qsizetype to = pieceStart(v, piece + 1);
    return console_text::displayText(v.sliced(from, to - from), e);
}

LayoutCache::LayoutCache() { option_.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere); }

void LayoutCache::setLog(const TConsoleLinesPtr &lines, qsizetype count, TConsoleLines::Gap gap)
{
    if (lines != lines_)
        longLines_.clear();
    // The gap row tells how many lines it stands for: laid out anew when that changes.
    if (gap.from != gap_.from || gap.to != gap_.to) {
        // Both ends of the change matter: the old gap row may become an ordinary line again, and
        // the new one may be cached with its own text. Piece 0 is enough, as a gap row has no
        // other.
        drop(gap_.from, 0);
        drop(gap.from, 0);
    }
    lines_ = lines;
    count_ = count;
    gap_ = gap;
}

qsizetype LayoutCache::shownIndex(qsizetype line) const
{
    if (!gapped() || line <= gap_.from)
        return line;
    return line < gap_.to ? gap_.from : line - (gap_.to - gap_.from - 1);
}

qsizetype LayoutCache::shownLine(qsizetype index) const
{
    return !gapped() || index <= gap_.from ? index : index + (gap_.to - gap_.from - 1);
}

void LayoutCache::setFont(const QFont &font)
{
    font_ = font;
    gapFont_ = font;
    gapFont_.setItalic(true);
    rowH_ = std::max(1, QFontMetrics(font).lineSpacing());
    option_.setTabStopDistance(8.0 * QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')));
    clear();
    width_ = -1;
}

bool LayoutCache::setWidth(int width)
{
    if (width == width_)
        return false;
    width_ = width;
    clear();
    return true;
}

void LayoutCache::clear()
{
    cache_.clear();
    chars_ = 0;
}

std::uint64_t LayoutCache::key(qsizetype line, qsizetype piece)
{
    // Keys stay distinct while a line has fewer than 2^22 pieces, which at 8192 bytes each is 32
    // GiB.
    return (static_cast<std::uint64_t>(line) << 22) ^ static_cast<std::uint64_t>(piece);
}

// Drops the older half.
void LayoutCache::evict()
{
    // The stamp comes first in the pair so that ordering goes by last use. nth_element only needs
    // to split the older half from the newer, which is cheaper than a full sort; of five pieces,
    // two go.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stamps;
    stamps.reserve(cache_.size());
    for (const auto &[k, b] : cache_)
        stamps.emplace_back(b->stamp, k);
    auto mid = stamps.begin() + static_cast<std::ptrdiff_t>(stamps.size() / 2);
    std::nth_element(stamps.begin(), mid, stamps.end());
    for (auto it = stamps.begin(); it != mid; ++it) {
        auto found = cache_.find(it->second);
        chars_ -= found->second->text.size();
        cache_.erase(found);
    }
}

console_text::Encoding LayoutCache::encodingOf(qsizetype line, QByteArrayView v)
{
    // A line of one piece is examined each time, its cost being bounded by kPiece. A longer one is
    // judged over all its bytes, so its pieces are read alike, and the answer is remembered.
    if (v.size() <= kPiece)
        return console_text::encodingOf(v);
    if (auto it = longLines_.find(line); it != longLines_.end())
        return it->second;
    if (longLines_.size() >= kLongLines)
        longLines_.clear();
    return longLines_[line] = console_text::encodingOf(v);
}

void LayoutCache::drop(qsizetype line, qsizetype piece)
{
    if (auto it = cache_.find(key(line, piece)); it != cache_.end()) {
        // chars_ must fall with every erased piece, or block() would evict too early.
        chars_ -= it->second->text.size();
        cache_.erase(it);
    }
}

std::unique_ptr<Block> LayoutCache::layOut(qsizetype line, qsizetype piece)
{
    auto b = std::make_unique<Block>();
    if (isGapRow(line)) {
        b->text = widgets_texts::gapRow(gap_.to - gap_.from);
    } else {
        lines_->forEach(line, line + 1, [&](qsizetype, QByteArrayView v) {
            b->pieces = pieceCount(v.size());
            b->text = pieceText(v, piece, encodingOf(line, v));
        });
    }
    b->layout.setText(b->text);
    b->layout.setFont(isGapRow(line) ? gapFont_ : font_);
    b->layout.setTextOption(option_);
    b->layout.setCacheEnabled(true);
    b->rows = wrap(b->layout, width_, rowH_);
    return b;
}

Block *LayoutCache::block(qsizetype line, qsizetype piece)
{
    const auto k = key(line, piece);
    if (auto it = cache_.find(k); it != cache_.end() && it->second) {
        it->second->stamp = ++clock_;
        return it->second.get();
    }
    // Evicting before the insertion keeps the new piece from being among those dropped.
    if (cache_.size() >= kCacheBlocks || chars_ > kCacheChars)
        evict();
    std::unique_ptr<Block> b = layOut(line, piece);
    b->stamp = ++clock_;
    chars_ += b->text.size();
    // The block lives on the heap, so the pointer survives rehashing of the map, though not
    // eviction.
    Block *raw = b.get();
    cache_[k] = std::move(b);
    return raw;
}

qsizetype LayoutCache::piecesOf(qsizetype line) const
{
    qsizetype n = 1;
    if (isGapRow(line))
        return n;
    lines_->forEach(line, line + 1, [&](qsizetype, QByteArrayView v) { n = pieceCount(v.size()); });
    return n;
}

bool LayoutCache::nextRow(RowPos &p)
{
    Block *b = block(p.line, p.piece);
    if (p.row + 1 < b->rows) {
        ++p.row;
    } else if (p.piece + 1 < b->pieces) {
        ++p.piece;
        p.row = 0;
    } else if (nextLine(p.line) < count_) {
        p.line = nextLine(p.line);
        p.piece = 0;
        p.row = 0;
    } else {
        return false;
    }
    return true;
}

bool LayoutCache::prevRow(RowPos &p)
{
    if (p.row > 0) {
        --p.row;
    } else if (p.piece > 0) {
        --p.piece;
        // Entering a piece from below lands on its last row, which is known only once it is laid
        // out.
        p.row = block(p.line, p.piece)->rows - 1;
    } else if (p.line > 0) {
        p.line = prevLine(p.line);
        p.piece = piecesOf(p.line) - 1;
        p.row = block(p.line, p.piece)->rows - 1;
    } else {
        return false;
    }
    return true;
}

// Takes the piece count from b, so a caller holding the block can skip its remaining rows without
// another lookup.
bool LayoutCache::nextPiece(RowPos &p, const Block &b) const
{
    if (p.piece + 1 < b.pieces)
        p = RowPos{p.line, p.piece + 1, 0};
    else if (nextLine(p.line) < count_)
        p = RowPos{nextLine(p.line), 0, 0};
    else
        return false;
    return true;
}

RowPos LayoutCache::lastRow()
{
    const qsizetype last = lastLine();
    RowPos p{last, piecesOf(last) - 1, 0};
    p.row = block(p.line, p.piece)->rows - 1;
    return p;
}

RowPos LayoutCache::rowOf(const TextPos &t)
{
    Block *b = block(t.line, t.piece);
    const QTextLine l = b->layout.lineForTextPosition(t.ch);
    return RowPos{t.line, t.piece, l.isValid() ? l.lineNumber() : b->rows - 1};
}

TextPos LayoutCache::docEnd()
{
    if (count_ == 0)
        return {};
    const qsizetype line = lastLine();
    const qsizetype piece = piecesOf(line) - 1;
    return TextPos{line, piece, static_cast<int>(block(line, piece)->text.size())};
}

TextPos LayoutCache::fromLineChar(qsizetype line, qsizetype ch)
{
    line = std::clamp<qsizetype>(line, 0, count_ - 1);
    if (isGivenUp(line))
        line = gap_.from;
    const qsizetype pieces = piecesOf(line);
    for (qsizetype p = 0; p < pieces; ++p) {
        const qsizetype len = block(line, p)->text.size();
        // A boundary belongs to the earlier piece. With pieces of 8192 and 100 characters, 8192 is
        // the end of piece 0, 8200 is character 8 of piece 1, and anything past 8292 stops at the
        // line's end.
        if (ch <= len || p + 1 == pieces)
            return TextPos{line, p, static_cast<int>(std::clamp<qsizetype>(ch, 0, len))};
        ch -= len;
    }
    return TextPos{line, 0, 0};
}

} // namespace rich_edit
