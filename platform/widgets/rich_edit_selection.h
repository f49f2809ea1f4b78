// The log view's selection: from the anchor to the cursor, or the whole log
// after select all (so that it takes the lines that come after it too), and
// the text it copies.
#pragma once

#include <QString>
#include <utility>

#include "platform/widgets/rich_edit_layout.h"

namespace rich_edit {

// Where a key takes the cursor.
enum class Move { Left, Right, Up, Down, RowStart, RowEnd, DocStart, DocEnd, PageUp, PageDown };

class Selection final
{
public:
    explicit Selection(LayoutCache &layout) : layout_(layout) {}

    // Nothing selected, the cursor at `at`.
    void reset(const TextPos &at);
    void selectAll() { all_ = true; }
    void select(const TextPos &anchor, const TextPos &cursor);
    // The word around p (the characters up to the spaces on either side).
    void selectWord(const TextPos &p);
    // Nothing selected; the cursor stays.
    void collapse();
    // A click at p puts the cursor there; with extend the anchor stays (at
    // the start of the log after select all).
    void click(const TextPos &p, bool extend);
    void dragTo(const TextPos &p) { cursor_ = p; }
    // Moves the cursor (by pageRows rows for PageUp and PageDown); with extend
    // the anchor stays and the selection grows.
    void move(Move m, int pageRows, bool extend);

    bool has() const { return layout_.count() > 0 && (all_ || anchor_ != cursor_); }
    // Start and end, in the order of the text.
    std::pair<TextPos, TextPos> range();
    const TextPos &cursor() const { return cursor_; }

    // The selected text, lines joined with "\n". Of a huge log only its last
    // whole lines up to 16 MiB, after a first line that says how many lines
    // were left out and where the whole log is.
    QString text();

private:
    TextPos moved(TextPos c, Move m, int pageRows);

    LayoutCache &layout_;
    TextPos anchor_, cursor_;
    bool all_ = false;
};

} // namespace rich_edit
