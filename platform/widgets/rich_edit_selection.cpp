#include "platform/widgets/rich_edit_selection.h"

#include <QStringView>
#include <QTextLine>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/widgets/widgets_texts.h"

namespace rich_edit {

namespace {

// What a copy takes at most, in bytes of the log: what a clipboard and the
// program taking it can hold. The whole log is in the run's log file.
constexpr std::uint64_t kCopyBytes = 16u << 20;
// Lines read at a time, so that a long copy does not keep the worker out of the list.
constexpr qsizetype kSlice = 4096;

// ---- Steps of the cursor ----

TextPos charLeft(LayoutCache &layout, TextPos c)
{
    Block *b = layout.block(c.line, c.piece);
    if (c.ch > 0) {
        c.ch = b->layout.previousCursorPosition(c.ch);
    } else if (c.piece > 0) {
        --c.piece;
        Block *p = layout.block(c.line, c.piece);
        c.ch = p->layout.previousCursorPosition(static_cast<int>(p->text.size()));
    } else if (c.line > 0) {
        c.line = layout.prevLine(c.line);
        c.piece = layout.piecesOf(c.line) - 1;
        c.ch = static_cast<int>(layout.block(c.line, c.piece)->text.size());
    }
    return c;
}

TextPos charRight(LayoutCache &layout, TextPos c)
{
    Block *b = layout.block(c.line, c.piece);
    if (c.ch < b->text.size()) {
        c.ch = b->layout.nextCursorPosition(c.ch);
    } else if (c.piece + 1 < b->pieces) {
        ++c.piece;
        c.ch = layout.block(c.line, c.piece)->layout.nextCursorPosition(0);
    } else if (layout.nextLine(c.line) < layout.count()) {
        c = TextPos{layout.nextLine(c.line), 0, 0};
    }
    return c;
}

// `rows` rows down (up when negative), as near the same x as the row has a
// place; past the first or last row, to the start or end of the log.
TextPos rowsDown(LayoutCache &layout, const TextPos &c, int rows)
{
    RowPos r = layout.rowOf(c);
    const qreal x = layout.block(c.line, c.piece)->layout.lineAt(r.row).cursorToX(c.ch);
    const bool down = rows > 0;
    for (int n = std::abs(rows); n > 0; --n) {
        if (!(down ? layout.nextRow(r) : layout.prevRow(r)))
            return down ? layout.docEnd() : layout.docStart();
    }
    return TextPos{r.line, r.piece, layout.block(r.line, r.piece)->layout.lineAt(r.row).xToCursor(x)};
}

TextPos rowEdge(LayoutCache &layout, TextPos c, bool end)
{
    Block *b = layout.block(c.line, c.piece);
    const QTextLine l = b->layout.lineForTextPosition(c.ch);
    if (l.isValid())
        c.ch = end ? l.textStart() + l.textLength() : l.textStart();
    return c;
}

// ---- The copy ----

// The first line a copy of [first, last] takes: `first` when the lines are
// likely within the bound, else from the end back as many whole lines as the
// bound takes (the last one always).
qsizetype firstCopied(const TConsoleLines &lines, qsizetype first, qsizetype last, std::uint64_t average)
{
    if (average * static_cast<std::uint64_t>(last - first + 1) <= kCopyBytes)
        return first;
    std::uint64_t taken = 0;
    qsizetype from = last + 1;
    for (qsizetype to = last + 1; to > first && from == to; to -= kSlice) {
        const qsizetype begin = std::max(first, to - kSlice);
        std::vector<std::uint64_t> sizes;
        sizes.reserve(static_cast<std::size_t>(to - begin));
        lines.forEach(begin, to, [&](qsizetype, QByteArrayView v) { sizes.push_back(std::uint64_t(v.size()) + 1); });
        for (auto it = sizes.rbegin(); it != sizes.rend(); ++it) {
            if (from <= last && taken + *it > kCopyBytes)
                break;
            taken += *it;
            --from;
        }
    }
    return from;
}

// Line `line` (its bytes v, read as enc) as far as it is within [s, e),
// without its line end.
void appendLine(QString &out, qsizetype line, QByteArrayView v, console_text::Encoding enc, const TextPos &s,
                const TextPos &e)
{
    const qsizetype first = line == s.line ? s.piece : 0;
    const qsizetype last = line == e.line ? e.piece : pieceCount(v.size()) - 1;
    for (qsizetype p = first; p <= last; ++p) {
        const bool cutBefore = line == s.line && p == s.piece;
        const bool cutAfter = line == e.line && p == e.piece;
        const QString t = pieceText(v, p, enc);
        if (!cutBefore && !cutAfter) {
            out.append(t);
            continue;
        }
        const qsizetype from = cutBefore ? s.ch : 0;
        const qsizetype to = cutAfter ? e.ch : t.size();
        if (to > from)
            out.append(QStringView(t).sliced(from, to - from));
    }
}

// The text of [s, e), lines joined with "\n", each read as the layout reads it.
void appendRange(QString &out, LayoutCache &layout, const TextPos &s, const TextPos &e)
{
    const TConsoleLines &lines = *layout.lines();
    for (qsizetype from = s.line; from <= e.line; from += kSlice) {
        const qsizetype to = std::min(e.line + 1, from + kSlice);
        lines.forEach(from, to, [&](qsizetype line, QByteArrayView v) {
            if (line != s.line)
                out.append(QLatin1Char('\n'));
            appendLine(out, line, v, layout.encodingOf(line, v), s, e);
        });
    }
}

// The text of [s, e], its start left out when it is over the bound (`cut`
// then says so); `before`: lines ahead of s left out with it.
QString boundedCopy(LayoutCache &layout, TextPos s, const TextPos &e, std::uint64_t average, qsizetype before,
                    bool *cut)
{
    const TConsoleLines &lines = *layout.lines();
    QString out;
    const qsizetype from = firstCopied(lines, s.line, e.line, average);
    if (cut)
        *cut = from > s.line;
    if (from > s.line) {
        out = widgets_texts::copyLeftOut(e.line + 1 - from, before + from - s.line, lines.path());
        s = TextPos{from, 0, 0};
    }
    out.reserve(out.size() + static_cast<qsizetype>(std::min<std::uint64_t>(
                                 average * static_cast<std::uint64_t>(e.line - s.line + 1), kCopyBytes + (1u << 20))));
    appendRange(out, layout, s, e);
    return out;
}

// [s, e] across the gap row: the head's part, the row, the rest's part. The
// lines given up are never read; the bound counts from the end, as for any copy.
QString copyAcrossGap(LayoutCache &layout, const TextPos &s, const TextPos &e, std::uint64_t average,
                      TConsoleLines::Gap gap)
{
    QString rest;
    if (e.line >= gap.to) {
        bool cut = false;
        rest = boundedCopy(layout, TextPos{gap.to, 0, 0}, e, average, gap.from - s.line + 1, &cut);
        if (cut)
            return rest;
    }
    QString out;
    // The head's lines and the line end before the row (the row itself reads as empty).
    appendRange(out, layout, s, TextPos{gap.from, 0, 0});
    const QString row = widgets_texts::gapRow(gap.to - gap.from);
    const qsizetype from = s.line == gap.from ? s.ch : 0;
    const qsizetype to = e.line == gap.from ? e.ch : row.size();
    if (to > from)
        out.append(QStringView(row).sliced(from, to - from));
    if (e.line >= gap.to) {
        out.append(QLatin1Char('\n'));
        out.append(rest);
    }
    return out;
}

} // namespace

void Selection::reset(const TextPos &at)
{
    anchor_ = cursor_ = at;
    all_ = false;
}

void Selection::select(const TextPos &anchor, const TextPos &cursor)
{
    all_ = false;
    anchor_ = anchor;
    cursor_ = cursor;
}

void Selection::selectWord(const TextPos &p)
{
    const Block *b = layout_.block(p.line, p.piece);
    const auto isWord = [&](int i) { return i >= 0 && i < b->text.size() && !b->text.at(i).isSpace(); };
    int from = p.ch, to = p.ch;
    while (isWord(from - 1))
        --from;
    while (isWord(to))
        ++to;
    select(TextPos{p.line, p.piece, from}, TextPos{p.line, p.piece, to});
}

void Selection::collapse()
{
    all_ = false;
    anchor_ = cursor_;
}

void Selection::click(const TextPos &p, bool extend)
{
    if (all_ && extend)
        anchor_ = layout_.docStart();
    all_ = false;
    cursor_ = p;
    if (!extend)
        anchor_ = p;
}

void Selection::move(Move m, int pageRows, bool extend)
{
    if (all_) {
        anchor_ = layout_.docStart();
        cursor_ = layout_.docEnd();
        all_ = false;
    }
    cursor_ = moved(cursor_, m, pageRows);
    if (!extend)
        anchor_ = cursor_;
}

TextPos Selection::moved(TextPos c, Move m, int pageRows)
{
    switch (m) {
    case Move::Left: return charLeft(layout_, c);
    case Move::Right: return charRight(layout_, c);
    case Move::Up: return rowsDown(layout_, c, -1);
    case Move::Down: return rowsDown(layout_, c, 1);
    case Move::PageUp: return rowsDown(layout_, c, -pageRows);
    case Move::PageDown: return rowsDown(layout_, c, pageRows);
    case Move::RowStart: return rowEdge(layout_, c, false);
    case Move::RowEnd: return rowEdge(layout_, c, true);
    case Move::DocStart: return layout_.docStart();
    case Move::DocEnd: return layout_.docEnd();
    }
    return c;
}

std::pair<TextPos, TextPos> Selection::range()
{
    if (all_)
        return {layout_.docStart(), layout_.docEnd()};
    return {std::min(anchor_, cursor_), std::max(anchor_, cursor_)};
}

QString Selection::text()
{
    if (!has())
        return {};
    auto [s, e] = range();
    const TConsoleLines &lines = *layout_.lines();
    const std::uint64_t average = lines.bytes() / static_cast<std::uint64_t>(std::max<qsizetype>(1, layout_.count())) +
                                  1;
    const TConsoleLines::Gap gap = layout_.gap();
    // An end on lines given up since it was set stands on the gap row.
    if (layout_.isGivenUp(s.line))
        s = TextPos{gap.from, 0, 0};
    if (layout_.isGivenUp(e.line))
        e = TextPos{gap.from, 0, static_cast<int>(widgets_texts::gapRow(gap.to - gap.from).size())};
    if (!layout_.gapped() || e.line < gap.from || s.line >= gap.to)
        return boundedCopy(layout_, s, e, average, 0, nullptr);
    return copyAcrossGap(layout_, s, e, average, gap);
}

} // namespace rich_edit
