#include "platform/widgets/rich_edit.h"

#include <QAccessible>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>
#include <climits>

#include "platform/widgets/desktop_look.h"
#include "platform/widgets/rich_edit_accessible.h"
#include "platform/widgets/rich_edit_impl.h"

using rich_edit::Block;
using rich_edit::Move;
using rich_edit::RowPos;
using rich_edit::Span;
using rich_edit::TextPos;

namespace {

// Paints are coalesced to at most one per this many milliseconds during a flood.
constexpr int kFrameMs = 8;
constexpr int kMargin = 2;

// The part of [s, e) in the piece at p (whose block is b), as a format range
// of its layout; none when the selection misses it.
QList<QTextLayout::FormatRange> highlight(const RowPos &p, const Block &b, const TextPos &s, const TextPos &e,
                                          QTextLayout::FormatRange range)
{
    const TextPos from = std::max(s, TextPos{p.line, p.piece, 0});
    const TextPos to = std::min(e, TextPos{p.line, p.piece, static_cast<int>(b.text.size())});
    if (!(from < to))
        return {};
    range.start = from.ch;
    range.length = to.ch - from.ch;
    return {range};
}

} // namespace

// ---- Scrolling ----

TRichEdit::Impl::Impl(TRichEdit *owner) : q(owner), background(QColor::fromRgb(desktop_look::colour())) {}

// For another log or one that shrank, where old positions would point at the wrong text. Callers
// give the cache its new log first, because the selection restarts at the cache's docStart.
void TRichEdit::Impl::resetContent()
{
    layout.clear();
    top = endTop = RowPos{};
    selection.reset(layout.docStart());
    following = true;
    dirty = true;
}

// Whole rows only, and at least one: 310 pixels at a row height of 15 give 20.
int TRichEdit::Impl::viewRows() const { return std::max(1, q->viewport()->height() / layout.rowHeight()); }

int TRichEdit::Impl::currentWidth() const
{
    return std::max(QFontMetrics(q->font()).averageCharWidth(), q->viewport()->width() - 2 * kMargin);
}

void TRichEdit::Impl::computeEnd()
{
    endTop = RowPos{};
    if (layout.count() == 0)
        return;
    RowPos p = layout.lastRow();
    for (int n = viewRows() - 1; n > 0; --n) {
        if (!layout.prevRow(p))
            return;
    }
    endTop = p;
}

int TRichEdit::Impl::scrollMax() const
{
    return static_cast<int>(
        std::min<qsizetype>(layout.shownIndex(endTop.line) + ((endTop.piece || endTop.row) ? 1 : 0), INT_MAX));
}

void TRichEdit::Impl::syncScrollBar()
{
    QScrollBar *bar = q->verticalScrollBar();
    // Changing the bar can call scrollContentsBy, which would turn its line number back into a top
    // and lose the row; the flag makes it return at once.
    syncing = true;
    const int max = scrollMax();
    bar->setRange(0, max);
    bar->setPageStep(std::max(1, viewRows()));
    bar->setValue(top == endTop ? max : static_cast<int>(std::clamp<qsizetype>(layout.shownIndex(top.line), 0, max)));
    syncing = false;
}

// The top within the log as it is now.
void TRichEdit::Impl::clampTop()
{
    // Lines given up since: the top goes to the row that stands for them.
    if (layout.isGivenUp(top.line))
        top = RowPos{layout.gap().from, 0, 0};
    // Line, then piece, then row, as each limit depends on the one before. The log must not be
    // empty, or the line would become -1.
    top.line = std::min(top.line, layout.count() - 1);
    top.piece = std::min(top.piece, layout.piecesOf(top.line) - 1);
    top.row = std::min(top.row, layout.block(top.line, top.piece)->rows - 1);
}

// A log that another program shortened is taken as the file holds it now
// (TConsoleLines::followFile): what was given up shows as the gap row.
void TRichEdit::Impl::followLog()
{
    const TConsoleLinesPtr lines = layout.lines();
    if (lines && lines->followFile())
        q->assignLines(lines);
}

void TRichEdit::Impl::ensureLayout()
{
    if (inLayout)
        return;
    followLog();
    inLayout = true;
    // A scroll bar appearing narrows the view and asks for another pass.
    for (int pass = 0; pass < 4 && (dirty || layout.width() != currentWidth()); ++pass) {
        dirty = false;
        if (layout.setWidth(currentWidth()))
            top.row = 0;
        if (layout.count() == 0) {
            top = endTop = RowPos{};
        } else {
            clampTop();
            computeEnd();
            if (following || top > endTop)
                top = endTop;
        }
        following = top == endTop;
        syncScrollBar();
    }
    inLayout = false;
}

void TRichEdit::Impl::relayout()
{
    sinceFrame.restart();
    if (!q->isVisible())
        return; // done when shown
    ensureLayout();
    q->viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleEvent ev(q, QAccessible::VisibleDataChanged);
        QAccessible::updateAccessibility(&ev);
    }
}

// Keeps relayouts kFrameMs apart: 3 ms after the last one the timer runs 5 ms, 20 ms after it the
// timer runs 0. Requests made while it runs share that frame.
void TRichEdit::Impl::schedule()
{
    dirty = true;
    if (frame.isActive())
        return;
    const qint64 waited = sinceFrame.isValid() ? sinceFrame.elapsed() : kFrameMs;
    frame.start(static_cast<int>(std::max<qint64>(0, kFrameMs - waited)));
}

// Reaching the last top turns following on again; leaving it turns following off, and new lines no
// longer move the view.
void TRichEdit::Impl::setTop(const RowPos &p)
{
    top = std::min(p, endTop);
    following = top == endTop;
    syncScrollBar();
    q->viewport()->update();
}

void TRichEdit::Impl::scrollRows(int n)
{
    ensureLayout();
    if (layout.count() == 0)
        return;
    RowPos p = top;
    for (; n > 0 && p < endTop; --n)
        layout.nextRow(p);
    for (; n < 0 && layout.prevRow(p); ++n) {
    }
    setTop(p);
}

void TRichEdit::Impl::ensureCursorVisible()
{
    const RowPos r = layout.rowOf(selection.cursor());
    if (r < top) {
        setTop(r);
        return;
    }
    // Walks down from the top to look for the cursor's row; if it lies below the view, it becomes
    // the last full row. With 20 rows in view, top 10 and cursor row 35, the top becomes 16.
    RowPos p = top;
    for (int n = viewRows() - 1; n > 0 && p < r; --n)
        layout.nextRow(p);
    if (p >= r)
        return;
    p = r;
    for (int n = viewRows() - 1; n > 0 && layout.prevRow(p); --n) {
    }
    setTop(p);
}

void TRichEdit::Impl::move(Move m, bool extend)
{
    ensureLayout();
    if (layout.count() == 0)
        return;
    // One row less than the view, so that a row of the old page stays in sight.
    const int page = std::max(1, viewRows() - 1);
    selection.move(m, page, extend);
    if (m == Move::PageUp || m == Move::PageDown)
        scrollRows(m == Move::PageUp ? -page : page);
    ensureCursorVisible();
    selectionChanged();
}

TextPos TRichEdit::Impl::hitTest(QPoint pt)
{
    ensureLayout();
    if (layout.count() == 0)
        return {};
    RowPos r = top;
    // A point above the view counts as its top row. At a row height of 15, y = 47 is three rows
    // down.
    for (int n = std::max(0, pt.y()) / layout.rowHeight(); n > 0; --n) {
        if (!layout.nextRow(r))
            return layout.docEnd();
    }
    Block *b = layout.block(r.line, r.piece);
    const QTextLine l = b->layout.lineAt(r.row);
    return TextPos{r.line, r.piece, l.xToCursor(pt.x() - kMargin)};
}

void TRichEdit::Impl::selectionChanged()
{
    q->viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent ev(q, 0, 0);
        QAccessible::updateAccessibility(&ev);
    }
}

// The program's own row for the lines given up is drawn in the background's
// colour on a band of the text's, in italics: a look no line of the server
// can take, whatever its text, so that no line can pass for that row.
void TRichEdit::Impl::underGapRow(QPainter &p, const Block &b, const QPointF &at) const
{
    for (int i = 0; i < b.layout.lineCount(); ++i) {
        const QTextLine l = b.layout.lineAt(i);
        p.fillRect(QRectF(at + l.position(), QSizeF(l.naturalTextWidth(), layout.rowHeight())), Qt::white);
    }
    p.setPen(background);
}

// Lists the pieces in sight with their offsets in the joined text, which has a line break between
// lines but not between pieces of one line. Pieces are taken whole, so rows just outside the view
// can be included.
std::vector<Span> TRichEdit::Impl::visibleSpans(QString *text)
{
    ensureLayout();
    std::vector<Span> spans;
    if (layout.count() == 0)
        return spans;
    const int h = q->viewport()->height();
    RowPos p = top;
    int y = -p.row * layout.rowHeight();
    int offset = 0;
    for (bool more = true; more && y < h;) {
        Block *b = layout.block(p.line, p.piece);
        if (!spans.empty() && spans.back().line != p.line) {
            if (text)
                text->append(QLatin1Char('\n'));
            ++offset;
        }
        spans.push_back(Span{p.line, p.piece, offset, static_cast<int>(b->text.size())});
        if (text)
            text->append(b->text);
        offset += static_cast<int>(b->text.size());
        y += b->rows * layout.rowHeight();
        more = layout.nextPiece(p, *b);
    }
    return spans;
}

// ---- The component ----

TRichEdit::TRichEdit(QWidget *parent) : QAbstractScrollArea(parent), d(std::make_unique<Impl>(this))
{
    rich_edit::installAccessibleFactory();

    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_InputMethodEnabled, false);

    // Courier New 9 pt; fontconfig puts a metric-compatible monospaced face in its place.
    QFont f(QStringLiteral("Courier New"));
    f.setPointSize(9);
    f.setStyleHint(QFont::TypeWriter);
    setFont(f);

    // White on the system's desktop colour.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, d->background);
    pal.setColor(QPalette::Window, d->background);
    pal.setColor(QPalette::Text, Qt::white);
    setPalette(pal);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    d->layout.setFont(font());

    d->frame.setSingleShot(true);
    connect(&d->frame, &QTimer::timeout, this, [this] { d->relayout(); });
}

TRichEdit::~TRichEdit() = default;

void TRichEdit::assignLines(const TConsoleLinesPtr &lines)
{
    if (!lines) {
        Clear();
        return;
    }
    const qsizetype n = lines->Count();
    // Lines after the head of a log can be given up for space: the view then
    // shows the head, a row that stands for them, and the rest.
    TConsoleLines::Gap gap = lines->omitted();
    gap.to = std::min(gap.to, n);
    gap.from = std::min(gap.from, gap.to);
    const TConsoleLines::Gap was = d->layout.gap();
    const bool sameGap = gap.from == was.from && gap.to == was.to;
    if (lines != d->layout.lines() || n < d->layout.count()) {
        d->layout.setLog(lines, n, gap);
        d->resetContent();
    } else if (n == d->layout.count() && sameGap) {
        return;
    } else {
        if (!sameGap)
            d->dirty = true;
        // Only the count moves: the new lines are laid out when they come into sight.
        d->layout.setLog(lines, n, gap);
    }
    d->schedule();
}

void TRichEdit::Clear()
{
    d->layout.setLog(nullptr, 0, {});
    d->resetContent();
    d->schedule();
}

qsizetype TRichEdit::lineCount() const { return d->layout.count(); }

bool TRichEdit::hasSelectedText() const { return d->selection.has(); }

QString TRichEdit::selectedText() const
{
    d->followLog();
    return d->selection.text();
}

void TRichEdit::selectAll()
{
    if (d->layout.count() == 0)
        return;
    d->selection.selectAll();
    d->selectionChanged();
}

void TRichEdit::copy() const
{
    if (!d->selection.has())
        return;
    QGuiApplication::clipboard()->setText(selectedText());
}

bool TRichEdit::isFollowingEnd() const
{
    // Assigned lines may still be waiting for the timer; laying out first makes the answer take
    // them in.
    d->ensureLayout();
    return d->following;
}

qsizetype TRichEdit::topLine() const
{
    d->ensureLayout();
    return d->top.line;
}

QString TRichEdit::visibleText() const
{
    QString text;
    d->visibleSpans(&text);
    return text;
}

// Does not scroll: the cursor may end up out of sight.
void TRichEdit::setSelection(qsizetype anchorLine, qsizetype anchorChar, qsizetype cursorLine, qsizetype cursorChar)
{
    if (d->layout.count() == 0)
        return;
    d->ensureLayout();
    const TextPos anchor = d->layout.fromLineChar(anchorLine, anchorChar);
    d->selection.select(anchor, d->layout.fromLineChar(cursorLine, cursorChar));
    d->selectionChanged();
}

qsizetype TRichEdit::layoutCacheSize() const { return static_cast<qsizetype>(d->layout.size()); }

void TRichEdit::paintEvent(QPaintEvent *e)
{
    d->ensureLayout();
    QPainter p(viewport());
    p.fillRect(e->rect(), d->background);
    rich_edit::LayoutCache &layout = d->layout;
    if (layout.count() == 0) {
        Q_EMIT painted(0);
        return;
    }
    p.setPen(Qt::white);
    const int h = viewport()->height();
    const bool focused = hasFocus();
    const bool selection = d->selection.has();
    const auto [s, en] = selection ? d->selection.range() : std::pair<TextPos, TextPos>{};
    QTextLayout::FormatRange range;
    range.format.setBackground(palette().brush(QPalette::Active, QPalette::Highlight));
    range.format.setForeground(palette().brush(QPalette::Active, QPalette::HighlightedText));
    const TextPos &cursor = d->selection.cursor();

    RowPos pos = d->top;
    int y = -pos.row * layout.rowHeight();
    for (bool more = true; more && y < h;) {
        Block *b = layout.block(pos.line, pos.piece);
        const QPointF at(kMargin, y);
        const bool gapRow = layout.isGapRow(pos.line);
        if (gapRow)
            d->underGapRow(p, *b, at);
        b->layout.draw(&p, at, selection ? highlight(pos, *b, s, en, range) : QList<QTextLayout::FormatRange>{},
                       QRectF(e->rect()));
        if (focused && cursor.line == pos.line && cursor.piece == pos.piece)
            b->layout.drawCursor(&p, at, cursor.ch, 1);
        if (gapRow)
            p.setPen(Qt::white);
        y += b->rows * layout.rowHeight();
        more = layout.nextPiece(pos, *b);
    }
    Q_EMIT painted(layout.count());
}

void TRichEdit::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    // Marked even when the width is unchanged: a new height changes how many rows fit, and so the
    // last top.
    d->dirty = true;
    d->ensureLayout();
}

void TRichEdit::showEvent(QShowEvent *e)
{
    QAbstractScrollArea::showEvent(e);
    d->ensureLayout();
}

void TRichEdit::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        d->layout.setFont(font());
        d->dirty = true;
        viewport()->update();
    }
}

void TRichEdit::scrollContentsBy(int, int)
{
    if (d->syncing || d->layout.count() == 0)
        return;
    d->ensureLayout();
    const int v = verticalScrollBar()->value();
    d->setTop(v >= d->scrollMax() ? d->endTop : RowPos{d->layout.shownLine(std::max(v, 0)), 0, 0});
}

void TRichEdit::keyPressEvent(QKeyEvent *e)
{
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    using M = rich_edit::Move;
    switch (e->key()) {
    case Qt::Key_Left: d->move(M::Left, shift); break;
    case Qt::Key_Right: d->move(M::Right, shift); break;
    case Qt::Key_Up:
        if (ctrl)
            d->scrollRows(-1);
        else
            d->move(M::Up, shift);
        break;
    case Qt::Key_Down:
        if (ctrl)
            d->scrollRows(1);
        else
            d->move(M::Down, shift);
        break;
    case Qt::Key_PageUp: d->move(M::PageUp, shift); break;
    case Qt::Key_PageDown: d->move(M::PageDown, shift); break;
    case Qt::Key_Home: d->move(ctrl ? M::DocStart : M::RowStart, shift); break;
    case Qt::Key_End: d->move(ctrl ? M::DocEnd : M::RowEnd, shift); break;
    default:
        // Read-only: typing changes nothing, and the key goes on to the window.
        e->ignore();
        return;
    }
    e->accept();
}

void TRichEdit::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || d->layout.count() == 0)
        return;
    const bool extend = e->modifiers() & Qt::ShiftModifier;
    d->selection.click(d->hitTest(e->position().toPoint()), extend);
    d->dragging = true;
    d->dragPoint = e->position().toPoint();
    d->selectionChanged();
}

void TRichEdit::mouseMoveEvent(QMouseEvent *e)
{
    if (!d->dragging)
        return;
    d->dragPoint = e->position().toPoint();
    const int h = viewport()->height();
    if (d->dragPoint.y() < 0 || d->dragPoint.y() >= h) {
        // A pointer held still outside the view sends no moves, so the timer goes on scrolling,
        // one row every 50 ms.
        if (!d->dragTimer.isActive())
            d->dragTimer.start(50, this);
    } else {
        d->dragTimer.stop();
    }
    d->selection.dragTo(d->hitTest(QPoint(d->dragPoint.x(), std::clamp(d->dragPoint.y(), 0, std::max(0, h - 1)))));
    d->selectionChanged();
}

void TRichEdit::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    d->dragging = false;
    d->dragTimer.stop();
}

void TRichEdit::mouseDoubleClickEvent(QMouseEvent *e)
{
    // A double click selects the word under the pointer.
    if (e->button() != Qt::LeftButton || d->layout.count() == 0)
        return;
    // Leaves dragging unset, so moving before the button is let go does not change the selected
    // word.
    d->selection.selectWord(d->hitTest(e->position().toPoint()));
    d->selectionChanged();
}

void TRichEdit::wheelEvent(QWheelEvent *e)
{
    // By rows, so that a line taller than the view can be read through.
    const int steps = e->angleDelta().y() / 120;
    if (steps == 0) {
        e->ignore();
        return;
    }
    // A positive angle means towards the log's start, hence the minus: one notch of 120 at 3 lines
    // a notch gives -3.
    d->scrollRows(-steps * QGuiApplication::styleHints()->wheelScrollLines());
    e->accept();
}

void TRichEdit::timerEvent(QTimerEvent *e)
{
    if (e->timerId() != d->dragTimer.timerId()) {
        QAbstractScrollArea::timerEvent(e);
        return;
    }
    const int h = viewport()->height();
    // Scrolls before the hit test, so that the row just brought into sight joins the selection.
    d->scrollRows(d->dragPoint.y() < 0 ? -1 : 1);
    d->selection.dragTo(d->hitTest(QPoint(d->dragPoint.x(), d->dragPoint.y() < 0 ? 0 : std::max(0, h - 1))));
    d->selectionChanged();
}

void TRichEdit::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    // The cursor is drawn only with focus, so it has to appear now.
    viewport()->update();
}

void TRichEdit::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}
