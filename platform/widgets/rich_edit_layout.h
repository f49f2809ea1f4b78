// The log view's layouts: each line cut into pieces of at most kPiece bytes,
// each piece wrapped into rows of the view's width, and the layouts of the
// pieces last used kept, so that only the lines in sight are ever laid out.
#pragma once

#include <QByteArrayView>
#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QTextOption>
#include <compare>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/dos_command/console_lines.h"
#include "platform/widgets/console_text.h"

namespace rich_edit {

// Lines are laid out in pieces of at most this many bytes, so that a line of
// megabytes costs only the pieces in sight. Cuts fall on UTF-8 lead bytes.
constexpr qsizetype kPiece = 8192;

qsizetype pieceCount(qsizetype bytes);
// The byte where a piece of the line `v` starts (its size past the last).
qsizetype pieceStart(QByteArrayView v, qsizetype piece);
// The piece as shown, its line `v` read as `e` (console_text).
QString pieceText(QByteArrayView v, qsizetype piece, console_text::Encoding e);

// A row of the log: the row of a piece of a line.
struct RowPos
{
    qsizetype line = 0, piece = 0;
    int row = 0;
    auto operator<=>(const RowPos &) const = default;
};

// A place in the text: a character of a piece of a line.
struct TextPos
{
    qsizetype line = 0, piece = 0;
    int ch = 0;
    auto operator<=>(const TextPos &) const = default;
};

// A piece laid out.
struct Block
{
    QString text;
    QTextLayout layout;
    int rows = 1;
    qsizetype pieces = 1; // of its line
    std::uint64_t stamp = 0;
};

// A piece in sight and where its text falls in the text of the lines in sight.
struct Span
{
    qsizetype line, piece;
    int offset, length;
};

// The log as laid out, and the way through its rows. A bounded number of
// pieces is kept, those used last.
class LayoutCache final
{
public:
    LayoutCache();

    // The log laid out: lines [0, count) of `lines`, but for those given up,
    // [gap.from, gap.to), in whose place line gap.from shows widgets_texts::gapRow. Layouts
    // already made stay (lines never change once added); clear() drops them
    // for another list.
    void setLog(const TConsoleLinesPtr &lines, qsizetype count, TConsoleLines::Gap gap);
    const TConsoleLinesPtr &lines() const { return lines_; }
    qsizetype count() const { return count_; }
    TConsoleLines::Gap gap() const { return gap_; }
    bool gapped() const { return gap_.from < gap_.to; }
    bool isGapRow(qsizetype line) const { return gapped() && line == gap_.from; }
    // A line given up whose place the gap row takes.
    bool isGivenUp(qsizetype line) const { return gapped() && line > gap_.from && line < gap_.to; }
    // The line shown after or before `line`: the lines given up are stepped over.
    qsizetype nextLine(qsizetype line) const { return isGapRow(line) ? gap_.to : line + 1; }
    qsizetype prevLine(qsizetype line) const { return gapped() && line == gap_.to ? gap_.from : line - 1; }
    // The last line shown: the gap row when every line after it was given up.
    qsizetype lastLine() const { return gapped() && gap_.to >= count_ ? gap_.from : count_ - 1; }
    // The place of a line among the lines shown (the scroll bar's), and back;
    // a line given up takes the gap row's place.
    qsizetype shownIndex(qsizetype line) const;
    qsizetype shownLine(qsizetype index) const;

    // The view's font: rows of its line spacing, a tab stop every 8 spaces;
    // the gap row in its italic. Drops every layout.
    void setFont(const QFont &font);
    int rowHeight() const { return rowH_; }
    // The width rows wrap at; a new one drops every layout, and says so.
    bool setWidth(int width);
    int width() const { return width_; }

    void clear();
    // Number of pieces laid out and kept.
    std::size_t size() const { return cache_.size(); }

    // The laid-out piece; the pointer is good until the next call.
    Block *block(qsizetype line, qsizetype piece);
    qsizetype piecesOf(qsizetype line) const;
    // How line `line` (its bytes v) is read; kept for the lines of several
    // pieces, so that the pieces in sight cost only themselves.
    console_text::Encoding encodingOf(qsizetype line, QByteArrayView v);

    // The row after or before p, in place; false (p unchanged) at the log's ends.
    bool nextRow(RowPos &p);
    bool prevRow(RowPos &p);
    // The first row of the piece after p's, whose block is b; false at the log's end.
    bool nextPiece(RowPos &p, const Block &b) const;
    RowPos lastRow();
    RowPos rowOf(const TextPos &t);
    // After the last character of the log.
    TextPos docEnd();
    TextPos docStart() const { return TextPos{}; }
    // (line, character of the whole line) -> position in a piece.
    TextPos fromLineChar(qsizetype line, qsizetype ch);

private:
    static std::uint64_t key(qsizetype line, qsizetype piece);
    std::unique_ptr<Block> layOut(qsizetype line, qsizetype piece);
    void evict();
    void drop(qsizetype line, qsizetype piece);

    TConsoleLinesPtr lines_;
    qsizetype count_ = 0;
    TConsoleLines::Gap gap_;

    QFont font_;
    QFont gapFont_;
    QTextOption option_;
    int rowH_ = 14;
    int width_ = -1;

    std::unordered_map<std::uint64_t, std::unique_ptr<Block>> cache_;
    qsizetype chars_ = 0;
    std::uint64_t clock_ = 0;

    std::unordered_map<qsizetype, console_text::Encoding> longLines_;
};

} // namespace rich_edit
