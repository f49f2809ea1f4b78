// What stands behind a TRichEdit: where it is scrolled to and how it keeps up
// with a growing log. The layouts and the selection are parts of their own;
// this header is for the view's own units (its accessible interface).
#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QElapsedTimer>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <vector>

#include "platform/widgets/rich_edit.h"
#include "platform/widgets/rich_edit_layout.h"
#include "platform/widgets/rich_edit_selection.h"

class QPainter;

struct TRichEdit::Impl
{
    using RowPos = rich_edit::RowPos;
    using TextPos = rich_edit::TextPos;

    explicit Impl(TRichEdit *owner);

    TRichEdit *q;
    rich_edit::LayoutCache layout;
    rich_edit::Selection selection{layout};
    QColor background;

    RowPos top, endTop;
    bool following = true;
    bool dirty = true;
    bool inLayout = false;
    bool syncing = false;

    bool dragging = false;
    QPoint dragPoint;
    QBasicTimer dragTimer;

    QTimer frame;
    QElapsedTimer sinceFrame;

    // Another log (or none): nothing laid out, scrolled or selected.
    void resetContent();

    // Takes the log as its file holds it, when another program shortened it.
    void followLog();
    int viewRows() const;
    int currentWidth() const;
    // Lays out what is in sight and places the scroll bar, when something changed.
    void ensureLayout();
    // The next frame: laid out at most every few milliseconds during a flood.
    void schedule();
    void relayout();

    int scrollMax() const;
    void setTop(const RowPos &p);
    void scrollRows(int n);
    void ensureCursorVisible();
    void move(rich_edit::Move m, bool extend);
    TextPos hitTest(QPoint pt);
    void selectionChanged();

    // Paints the band of the gap row b, laid out at `at`, and takes the pen its text is drawn with.
    void underGapRow(QPainter &p, const rich_edit::Block &b, const QPointF &at) const;

    // The pieces in sight, and their text (lines joined with "\n") when asked.
    std::vector<rich_edit::Span> visibleSpans(QString *text);

private:
    void clampTop();
    void computeEnd();
    void syncScrollBar();
};
