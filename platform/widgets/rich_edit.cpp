#include "platform/widgets/rich_edit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBasicTimer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/widgets/native_look.h"

namespace {

// Lines are laid out in pieces of at most this many bytes, so that a line of
// megabytes costs only the pieces in sight. Cuts fall on UTF-8 lead bytes.
constexpr qsizetype kPiece = 8192;
// Paints are coalesced to at most one per this many milliseconds during a flood.
constexpr int kFrameMs = 8;
constexpr int kMargin = 2;
// Bounds of the layout cache: pieces and characters.
constexpr std::size_t kCacheBlocks = 2048;
constexpr qsizetype kCacheChars = 1 << 20;

qsizetype pieceCount(qsizetype bytes) { return bytes <= 0 ? 1 : (bytes + kPiece - 1) / kPiece; }

qsizetype pieceStart(QByteArrayView v, qsizetype piece)
{
    if (piece <= 0)
        return 0;
    qsizetype pos = piece * kPiece;
    if (pos >= v.size())
        return v.size();
    const qsizetype floor = pos - 3;
    while (pos > floor && (static_cast<unsigned char>(v[pos]) & 0xC0) == 0x80)
        --pos;
    return pos;
}

// Invalid sequences come out as U+FFFD.
QString pieceText(QByteArrayView v, qsizetype piece)
{
    const qsizetype b = pieceStart(v, piece);
    const qsizetype e = pieceStart(v, piece + 1);
    return QString::fromUtf8(v.sliced(b, e - b));
}

struct RowPos
{
    qsizetype line = 0, piece = 0;
    int row = 0;
    auto operator<=>(const RowPos &) const = default;
};

struct TextPos
{
    qsizetype line = 0, piece = 0;
    int ch = 0;
    auto operator<=>(const TextPos &) const = default;
};

struct Block
{
    QString text;
    QTextLayout layout;
    int rows = 1;
    qsizetype pieces = 1; // of its line
    std::uint64_t stamp = 0;
};

struct Span
{
    qsizetype line, piece;
    int offset, length;
};

// What a copy takes at most, in bytes of the log.
constexpr std::uint64_t kCopyBytes = 16u << 20;

} // namespace

struct TRichEdit::Impl
{
    TRichEdit *q;
    TConsoleLinesPtr lines;
    qsizetype count = 0;
    qsizetype first = 0; // the oldest line the list still keeps

    QColor background = QColor::fromRgb(native_look::DesktopColour());
    int rowH = 14;
    int layoutWidth = -1;
    QTextOption option;

    std::unordered_map<std::uint64_t, std::unique_ptr<Block>> cache;
    qsizetype cacheChars = 0;
    std::uint64_t clock = 0;

    RowPos top, endTop;
    bool following = true;
    bool dirty = true;
    bool inLayout = false;
    bool syncing = false;

    TextPos anchor, cursor;
    bool allSelected = false;
    bool dragging = false;
    QPoint dragPoint;
    QBasicTimer dragTimer;

    QTimer frame;
    QElapsedTimer sinceFrame;

    explicit Impl(TRichEdit *owner) : q(owner) {}

    static std::uint64_t key(qsizetype line, qsizetype piece)
    {
        return (static_cast<std::uint64_t>(line) << 22) ^ static_cast<std::uint64_t>(piece);
    }

    void resetContent()
    {
        cache.clear();
        cacheChars = 0;
        top = endTop = RowPos{};
        anchor = cursor = TextPos{};
        allSelected = false;
        following = true;
        dirty = true;
    }

    void evict()
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> stamps;
        stamps.reserve(cache.size());
        for (const auto &[k, b] : cache)
            stamps.emplace_back(b->stamp, k);
        auto mid = stamps.begin() + static_cast<std::ptrdiff_t>(stamps.size() / 2);
        std::nth_element(stamps.begin(), mid, stamps.end());
        for (auto it = stamps.begin(); it != mid; ++it) {
            auto found = cache.find(it->second);
            cacheChars -= found->second->text.size();
            cache.erase(found);
        }
    }

    // The laid-out piece; the pointer is good until the next call.
    Block *block(qsizetype line, qsizetype piece)
    {
        const auto k = key(line, piece);
        if (auto it = cache.find(k); it != cache.end() && it->second) {
            it->second->stamp = ++clock;
            return it->second.get();
        }
        if (cache.size() >= kCacheBlocks || cacheChars > kCacheChars)
            evict();
        auto b = std::make_unique<Block>();
        lines->ForEach(line, line + 1, [&](qsizetype, QByteArrayView v) {
            b->pieces = pieceCount(v.size());
            b->text = pieceText(v, piece);
        });
        b->layout.setText(b->text);
        b->layout.setFont(q->font());
        b->layout.setTextOption(option);
        b->layout.setCacheEnabled(true);
        b->layout.beginLayout();
        int rows = 0;
        for (;;) {
            QTextLine l = b->layout.createLine();
            if (!l.isValid())
                break;
            l.setLineWidth(layoutWidth);
            l.setPosition(QPointF(0, rows * rowH));
            ++rows;
        }
        b->layout.endLayout();
        b->rows = std::max(rows, 1);
        b->stamp = ++clock;
        cacheChars += b->text.size();
        Block *raw = b.get();
        cache[k] = std::move(b);
        return raw;
    }

    qsizetype piecesOf(qsizetype line)
    {
        qsizetype n = 1;
        lines->ForEach(line, line + 1, [&](qsizetype, QByteArrayView v) { n = pieceCount(v.size()); });
        return n;
    }

    int viewRows() const { return std::max(1, q->viewport()->height() / rowH); }

    bool nextRow(RowPos &p)
    {
        Block *b = block(p.line, p.piece);
        if (p.row + 1 < b->rows) {
            ++p.row;
        } else if (p.piece + 1 < b->pieces) {
            ++p.piece;
            p.row = 0;
        } else if (p.line + 1 < count) {
            ++p.line;
            p.piece = 0;
            p.row = 0;
        } else {
            return false;
        }
        return true;
    }

    bool prevRow(RowPos &p)
    {
        if (p.row > 0) {
            --p.row;
        } else if (p.piece > 0) {
            --p.piece;
            p.row = block(p.line, p.piece)->rows - 1;
        } else if (p.line > first) {
            --p.line;
            p.piece = piecesOf(p.line) - 1;
            p.row = block(p.line, p.piece)->rows - 1;
        } else {
            return false;
        }
        return true;
    }

    RowPos lastRow()
    {
        RowPos p{count - 1, piecesOf(count - 1) - 1, 0};
        p.row = block(p.line, p.piece)->rows - 1;
        return p;
    }

    TextPos docEnd()
    {
        if (count == 0)
            return {};
        const qsizetype last = piecesOf(count - 1) - 1;
        return TextPos{count - 1, last, static_cast<int>(block(count - 1, last)->text.size())};
    }

    RowPos rowOf(const TextPos &t)
    {
        Block *b = block(t.line, t.piece);
        const QTextLine l = b->layout.lineForTextPosition(t.ch);
        return RowPos{t.line, t.piece, l.isValid() ? l.lineNumber() : b->rows - 1};
    }

    void computeEnd()
    {
        endTop = RowPos{};
        if (count == 0)
            return;
        RowPos p = lastRow();
        for (int n = viewRows() - 1; n > 0; --n) {
            if (!prevRow(p))
                return;
        }
        endTop = p;
    }

    int scrollMax() const { return static_cast<int>(std::min<qsizetype>(endTop.line + ((endTop.piece || endTop.row) ? 1 : 0), INT_MAX)); }

    void syncScrollBar()
    {
        QScrollBar *bar = q->verticalScrollBar();
        syncing = true;
        const int max = scrollMax();
        const int min = static_cast<int>(std::min<qsizetype>(first, max));
        bar->setRange(min, max);
        bar->setPageStep(std::max(1, viewRows()));
        bar->setValue(top == endTop ? max : static_cast<int>(std::clamp<qsizetype>(top.line, min, max)));
        syncing = false;
    }

    void ensureLayout()
    {
        if (inLayout)
            return;
        inLayout = true;
        // A scroll bar appearing narrows the view and asks for another pass.
        for (int pass = 0; pass < 4 && (dirty || layoutWidth != currentWidth()); ++pass) {
            dirty = false;
            const int width = currentWidth();
            if (width != layoutWidth) {
                layoutWidth = width;
                cache.clear();
                cacheChars = 0;
                top.row = 0;
            }
            if (count == 0) {
                top = endTop = RowPos{};
            } else {
                if (top.line < first)
                    top = RowPos{first, 0, 0};
                top.line = std::min(top.line, count - 1);
                top.piece = std::min(top.piece, piecesOf(top.line) - 1);
                top.row = std::min(top.row, block(top.line, top.piece)->rows - 1);
                computeEnd();
                if (following || top > endTop)
                    top = endTop;
            }
            following = top == endTop;
            syncScrollBar();
        }
        inLayout = false;
    }

    int currentWidth() const
    {
        return std::max(QFontMetrics(q->font()).averageCharWidth(), q->viewport()->width() - 2 * kMargin);
    }

    void relayout()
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

    void schedule()
    {
        dirty = true;
        if (frame.isActive())
            return;
        const qint64 waited = sinceFrame.isValid() ? sinceFrame.elapsed() : kFrameMs;
        frame.start(static_cast<int>(std::max<qint64>(0, kFrameMs - waited)));
    }

    void setTop(const RowPos &p)
    {
        top = std::min(p, endTop);
        following = top == endTop;
        syncScrollBar();
        q->viewport()->update();
    }

    void scrollRows(int n)
    {
        ensureLayout();
        if (count == 0)
            return;
        RowPos p = top;
        for (; n > 0 && p < endTop; --n)
            nextRow(p);
        for (; n < 0 && prevRow(p); ++n) {
        }
        setTop(p);
    }

    void ensureCursorVisible()
    {
        const RowPos r = rowOf(cursor);
        if (r < top) {
            setTop(r);
            return;
        }
        RowPos p = top;
        for (int n = viewRows() - 1; n > 0 && p < r; --n)
            nextRow(p);
        if (p >= r)
            return;
        p = r;
        for (int n = viewRows() - 1; n > 0 && prevRow(p); --n) {
        }
        setTop(p);
    }

    TextPos hitTest(QPoint pt)
    {
        ensureLayout();
        if (count == 0)
            return {};
        RowPos r = top;
        for (int n = std::max(0, pt.y()) / rowH; n > 0; --n) {
            if (!nextRow(r))
                return docEnd();
        }
        Block *b = block(r.line, r.piece);
        const QTextLine l = b->layout.lineAt(r.row);
        return TextPos{r.line, r.piece, l.xToCursor(pt.x() - kMargin)};
    }

    void selRange(TextPos &s, TextPos &e)
    {
        if (allSelected) {
            s = TextPos{first, 0, 0};
            e = docEnd();
            return;
        }
        s = std::min(anchor, cursor);
        e = std::max(anchor, cursor);
    }

    bool hasSelection() const { return count > 0 && (allSelected || anchor != cursor); }

    void selectionChanged()
    {
        q->viewport()->update();
        if (QAccessible::isActive()) {
            QAccessibleTextSelectionEvent ev(q, 0, 0);
            QAccessible::updateAccessibility(&ev);
        }
    }

    // Moves the cursor; with extend the anchor stays and the selection grows.
    enum class Move { Left, Right, Up, Down, RowStart, RowEnd, DocStart, DocEnd, PageUp, PageDown };
    void move(Move m, bool extend)
    {
        ensureLayout();
        if (count == 0)
            return;
        if (allSelected) {
            anchor = TextPos{first, 0, 0};
            cursor = docEnd();
            allSelected = false;
        }
        TextPos c = cursor;
        auto vertical = [&](int rows) {
            RowPos r = rowOf(c);
            const qreal x = block(c.line, c.piece)->layout.lineAt(r.row).cursorToX(c.ch);
            const bool down = rows > 0;
            for (int n = std::abs(rows); n > 0; --n) {
                if (!(down ? nextRow(r) : prevRow(r))) {
                    // Past the first or last row: to the start or end of the log.
                    c = down ? docEnd() : TextPos{first, 0, 0};
                    return;
                }
            }
            c = TextPos{r.line, r.piece, block(r.line, r.piece)->layout.lineAt(r.row).xToCursor(x)};
        };
        switch (m) {
        case Move::Left: {
            Block *b = block(c.line, c.piece);
            if (c.ch > 0) {
                c.ch = b->layout.previousCursorPosition(c.ch);
            } else if (c.piece > 0) {
                --c.piece;
                Block *p = block(c.line, c.piece);
                c.ch = p->layout.previousCursorPosition(static_cast<int>(p->text.size()));
            } else if (c.line > first) {
                --c.line;
                c.piece = piecesOf(c.line) - 1;
                c.ch = static_cast<int>(block(c.line, c.piece)->text.size());
            }
            break;
        }
        case Move::Right: {
            Block *b = block(c.line, c.piece);
            if (c.ch < b->text.size()) {
                c.ch = b->layout.nextCursorPosition(c.ch);
            } else if (c.piece + 1 < b->pieces) {
                ++c.piece;
                c.ch = block(c.line, c.piece)->layout.nextCursorPosition(0);
            } else if (c.line + 1 < count) {
                c = TextPos{c.line + 1, 0, 0};
            }
            break;
        }
        case Move::Up: vertical(-1); break;
        case Move::Down: vertical(1); break;
        case Move::PageUp:
        case Move::PageDown: {
            const int rows = std::max(1, viewRows() - 1) * (m == Move::PageUp ? -1 : 1);
            vertical(rows);
            scrollRows(rows);
            break;
        }
        case Move::RowStart:
        case Move::RowEnd: {
            Block *b = block(c.line, c.piece);
            const QTextLine l = b->layout.lineForTextPosition(c.ch);
            if (l.isValid())
                c.ch = m == Move::RowStart ? l.textStart() : l.textStart() + l.textLength();
            break;
        }
        case Move::DocStart: c = TextPos{first, 0, 0}; break;
        case Move::DocEnd: c = docEnd(); break;
        }
        cursor = c;
        if (!extend)
            anchor = c;
        ensureCursorVisible();
        selectionChanged();
    }

    // (line, character of the whole line) -> position in a piece.
    TextPos fromLineChar(qsizetype line, qsizetype ch)
    {
        line = std::clamp<qsizetype>(line, 0, count - 1);
        const qsizetype pieces = piecesOf(line);
        for (qsizetype p = 0; p < pieces; ++p) {
            const qsizetype len = block(line, p)->text.size();
            if (ch <= len || p + 1 == pieces)
                return TextPos{line, p, static_cast<int>(std::clamp<qsizetype>(ch, 0, len))};
            ch -= len;
        }
        return TextPos{line, 0, 0};
    }

    std::vector<Span> visibleSpans(QString *text)
    {
        ensureLayout();
        std::vector<Span> spans;
        if (count == 0)
            return spans;
        const int h = q->viewport()->height();
        RowPos p = top;
        int y = -p.row * rowH;
        int offset = 0;
        while (y < h) {
            Block *b = block(p.line, p.piece);
            if (!spans.empty() && spans.back().line != p.line) {
                if (text)
                    text->append(QLatin1Char('\n'));
                ++offset;
            }
            spans.push_back(Span{p.line, p.piece, offset, static_cast<int>(b->text.size())});
            if (text)
                text->append(b->text);
            offset += static_cast<int>(b->text.size());
            y += b->rows * rowH;
            if (p.piece + 1 < b->pieces)
                p = RowPos{p.line, p.piece + 1, 0};
            else if (p.line + 1 < count)
                p = RowPos{p.line + 1, 0, 0};
            else
                break;
        }
        return spans;
    }
};

// What assistive technology sees: a read-only multi-line text whose text is
// the lines in sight, with the view's selection and cursor.
class TRichEditAccessible final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit TRichEditAccessible(TRichEdit *w) : QAccessibleWidget(w, QAccessible::EditableText) {}

    TRichEdit *edit() const { return static_cast<TRichEdit *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.focusable = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return edit()->VisibleText();
        return QAccessibleWidget::text(t);
    }

    // Offsets in the visible text of a position; clamped to its ends.
    int offsetOf(const std::vector<Span> &spans, const TextPos &p, int total) const
    {
        if (spans.empty())
            return 0;
        for (const Span &s : spans) {
            if (s.line == p.line && s.piece == p.piece)
                return s.offset + std::min(p.ch, s.length);
        }
        const TextPos first{spans.front().line, spans.front().piece, 0};
        return p < first ? 0 : total;
    }

    TextPos posAt(const std::vector<Span> &spans, int offset) const
    {
        for (const Span &s : spans) {
            if (offset <= s.offset + s.length)
                return TextPos{s.line, s.piece, std::clamp(offset - s.offset, 0, s.length)};
        }
        return spans.empty() ? TextPos{} : TextPos{spans.back().line, spans.back().piece, spans.back().length};
    }

    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        TRichEdit::Impl *d = edit()->d.get();
        if (index != 0 || !d->hasSelection())
            return;
        QString text;
        const auto spans = d->visibleSpans(&text);
        TextPos s, e;
        d->selRange(s, e);
        *start = offsetOf(spans, s, static_cast<int>(text.size()));
        *end = offsetOf(spans, e, static_cast<int>(text.size()));
    }
    int selectionCount() const override { return edit()->d->hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override
    {
        TRichEdit::Impl *d = edit()->d.get();
        d->allSelected = false;
        d->anchor = d->cursor;
        d->selectionChanged();
    }
    void setSelection(int, int start, int end) override
    {
        TRichEdit::Impl *d = edit()->d.get();
        const auto spans = d->visibleSpans(nullptr);
        d->allSelected = false;
        d->anchor = posAt(spans, start);
        d->cursor = posAt(spans, end);
        d->selectionChanged();
    }
    int cursorPosition() const override
    {
        TRichEdit::Impl *d = edit()->d.get();
        QString text;
        const auto spans = d->visibleSpans(&text);
        return offsetOf(spans, d->cursor, static_cast<int>(text.size()));
    }
    void setCursorPosition(int position) override { setSelection(0, position, position); }
    QString text(int start, int end) const override
    {
        const QString t = edit()->VisibleText();
        start = std::clamp(start, 0, static_cast<int>(t.size()));
        end = std::clamp(end, start, static_cast<int>(t.size()));
        return t.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(edit()->VisibleText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return {};
    }
};

namespace {
QAccessibleInterface *accessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TRichEdit") && object && object->isWidgetType())
        return new TRichEditAccessible(static_cast<TRichEdit *>(object));
    return nullptr;
}
} // namespace

TRichEdit::TRichEdit(QWidget *parent) : QAbstractScrollArea(parent), d(std::make_unique<Impl>(this))
{
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleFactory), true);
    Q_UNUSED(factoryInstalled);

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

    d->option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    d->rowH = std::max(1, QFontMetrics(font()).lineSpacing());
    d->option.setTabStopDistance(8.0 * QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')));

    d->frame.setSingleShot(true);
    connect(&d->frame, &QTimer::timeout, this, [this] { d->relayout(); });
}

TRichEdit::~TRichEdit() = default;

void TRichEdit::AssignLines(const TConsoleLinesPtr &lines)
{
    if (!lines) {
        Clear();
        return;
    }
    const qsizetype n = lines->Count();
    // The oldest part of a log can be given up for disk space: the view then
    // starts at the oldest line kept.
    const qsizetype first = std::min(lines->First(), n);
    if (lines != d->lines || n < d->count) {
        d->lines = lines;
        d->resetContent();
        d->count = n;
        d->first = first;
        d->anchor = d->cursor = TextPos{first, 0, 0};
    } else if (n == d->count && first == d->first) {
        return;
    } else {
        if (first != d->first) {
            d->first = first;
            d->dirty = true;
        }
        // Only the count moves: the new lines are laid out when they come into sight.
        d->count = n;
    }
    d->schedule();
}

void TRichEdit::Clear()
{
    d->lines.reset();
    d->count = 0;
    d->first = 0;
    d->resetContent();
    d->schedule();
}

qsizetype TRichEdit::LineCount() const { return d->count; }

bool TRichEdit::hasSelectedText() const { return d->hasSelection(); }

QString TRichEdit::SelectedText() const
{
    if (!d->hasSelection())
        return {};
    TextPos s, e;
    d->selRange(s, e);
    QString out;
    // A selection of a huge log is copied as its last lines, up to a bound that
    // a clipboard and the program taking it can hold, with a first line that
    // says so; the whole log is in the run's log file.
    const std::uint64_t average = d->lines->Bytes() / static_cast<std::uint64_t>(std::max<qsizetype>(1, d->count)) + 1;
    qsizetype from = s.line;
    if (average * static_cast<std::uint64_t>(e.line - s.line + 1) > kCopyBytes) {
        // From the end back, as many whole lines as the bound takes (the last one always).
        std::uint64_t taken = 0;
        from = e.line + 1;
        for (qsizetype to = e.line + 1; to > s.line && from == to; to -= 4096) {
            const qsizetype begin = std::max(s.line, to - 4096);
            std::vector<std::uint64_t> sizes;
            sizes.reserve(static_cast<std::size_t>(to - begin));
            d->lines->ForEach(begin, to, [&](qsizetype, QByteArrayView v) { sizes.push_back(std::uint64_t(v.size()) + 1); });
            for (auto it = sizes.rbegin(); it != sizes.rend(); ++it) {
                if (from <= e.line && taken + *it > kCopyBytes)
                    break;
                taken += *it;
                --from;
            }
        }
    }
    if (from > s.line) {
        const qsizetype bound = e.line + 1 - from;
        const qsizetype dropped = from - s.line;
        s = TextPos{from, 0, 0};
        const std::filesystem::path file = d->lines->Path();
        out = QStringLiteral("[Only the last %1 lines of the selection are copied; %2 lines before them are not%3.]\n")
                  .arg(bound)
                  .arg(dropped)
                  .arg(file.empty() ? QString()
                                    : QStringLiteral("; the whole log is in %1").arg(QString::fromStdString(file.string())));
    }
    const qsizetype note = out.size();
    // Read in slices so that a long copy does not keep the worker out of the list.
    constexpr qsizetype kSlice = 4096;
    for (qsizetype from = s.line; from <= e.line; from += kSlice) {
        const qsizetype to = std::min(e.line + 1, from + kSlice);
        d->lines->ForEach(from, to, [&](qsizetype line, QByteArrayView v) {
            if (out.size() == note && line == s.line)
                out.reserve(note + static_cast<qsizetype>(std::min<std::uint64_t>(
                    average * static_cast<std::uint64_t>(e.line - s.line + 1), kCopyBytes + (1u << 20))));
            if (line != s.line)
                out.append(QLatin1Char('\n'));
            const qsizetype first = line == s.line ? s.piece : 0;
            const qsizetype last = line == e.line ? e.piece : pieceCount(v.size()) - 1;
            for (qsizetype p = first; p <= last; ++p) {
                const bool wholePiece = !(line == s.line && p == s.piece) && !(line == e.line && p == e.piece);
                if (wholePiece) {
                    const qsizetype b = pieceStart(v, p);
                    out.append(QString::fromUtf8(v.sliced(b, pieceStart(v, p + 1) - b)));
                    continue;
                }
                const QString t = pieceText(v, p);
                const qsizetype from = (line == s.line && p == s.piece) ? s.ch : 0;
                const qsizetype to = (line == e.line && p == e.piece) ? e.ch : t.size();
                if (to > from)
                    out.append(QStringView(t).sliced(from, to - from));
            }
        });
    }
    return out;
}

void TRichEdit::selectAll()
{
    if (d->count == 0)
        return;
    d->allSelected = true;
    d->selectionChanged();
}

void TRichEdit::copy() const
{
    if (!d->hasSelection())
        return;
    QGuiApplication::clipboard()->setText(SelectedText());
}

bool TRichEdit::isFollowingEnd() const
{
    d->ensureLayout();
    return d->following;
}

qsizetype TRichEdit::TopLine() const
{
    d->ensureLayout();
    return d->top.line;
}

QString TRichEdit::VisibleText() const
{
    QString text;
    d->visibleSpans(&text);
    return text;
}

void TRichEdit::setSelection(qsizetype anchorLine, qsizetype anchorChar, qsizetype cursorLine, qsizetype cursorChar)
{
    if (d->count == 0)
        return;
    d->ensureLayout();
    d->allSelected = false;
    d->anchor = d->fromLineChar(anchorLine, anchorChar);
    d->cursor = d->fromLineChar(cursorLine, cursorChar);
    d->selectionChanged();
}

qsizetype TRichEdit::LayoutCacheSize() const { return static_cast<qsizetype>(d->cache.size()); }

void TRichEdit::paintEvent(QPaintEvent *e)
{
    d->ensureLayout();
    QPainter p(viewport());
    p.fillRect(e->rect(), d->background);
    if (d->count == 0) {
        Q_EMIT Painted(0);
        return;
    }
    p.setPen(Qt::white);
    const int h = viewport()->height();
    const bool focused = hasFocus();
    const bool selection = d->hasSelection();
    TextPos s, en;
    if (selection)
        d->selRange(s, en);
    QTextLayout::FormatRange range;
    range.format.setBackground(palette().brush(QPalette::Active, QPalette::Highlight));
    range.format.setForeground(palette().brush(QPalette::Active, QPalette::HighlightedText));

    RowPos pos = d->top;
    int y = -pos.row * d->rowH;
    while (y < h) {
        Block *b = d->block(pos.line, pos.piece);
        QList<QTextLayout::FormatRange> formats;
        if (selection) {
            const TextPos bs{pos.line, pos.piece, 0};
            const TextPos be{pos.line, pos.piece, static_cast<int>(b->text.size())};
            const TextPos from = std::max(s, bs), to = std::min(en, be);
            if (from < to) {
                range.start = from.ch;
                range.length = to.ch - from.ch;
                formats.append(range);
            }
        }
        const QPointF at(kMargin, y);
        b->layout.draw(&p, at, formats, QRectF(e->rect()));
        if (focused && d->cursor.line == pos.line && d->cursor.piece == pos.piece)
            b->layout.drawCursor(&p, at, d->cursor.ch, 1);
        y += b->rows * d->rowH;
        if (pos.piece + 1 < b->pieces)
            pos = RowPos{pos.line, pos.piece + 1, 0};
        else if (pos.line + 1 < d->count)
            pos = RowPos{pos.line + 1, 0, 0};
        else
            break;
    }
    Q_EMIT Painted(d->count);
}

void TRichEdit::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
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
        d->rowH = std::max(1, QFontMetrics(font()).lineSpacing());
        d->option.setTabStopDistance(8.0 * QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')));
        d->cache.clear();
        d->cacheChars = 0;
        d->layoutWidth = -1;
        d->dirty = true;
        viewport()->update();
    }
}

void TRichEdit::scrollContentsBy(int, int)
{
    if (d->syncing || d->count == 0)
        return;
    d->ensureLayout();
    const int v = verticalScrollBar()->value();
    d->setTop(v >= d->scrollMax() ? d->endTop : RowPos{std::max<qsizetype>(v, d->first), 0, 0});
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
    using M = Impl::Move;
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
    if (e->button() != Qt::LeftButton || d->count == 0)
        return;
    const TextPos p = d->hitTest(e->position().toPoint());
    if (d->allSelected && (e->modifiers() & Qt::ShiftModifier)) {
        d->anchor = TextPos{d->first, 0, 0};
    }
    d->allSelected = false;
    d->cursor = p;
    if (!(e->modifiers() & Qt::ShiftModifier))
        d->anchor = p;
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
        if (!d->dragTimer.isActive())
            d->dragTimer.start(50, this);
    } else {
        d->dragTimer.stop();
    }
    d->cursor = d->hitTest(QPoint(d->dragPoint.x(), std::clamp(d->dragPoint.y(), 0, std::max(0, h - 1))));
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
    if (e->button() != Qt::LeftButton || d->count == 0)
        return;
    TextPos p = d->hitTest(e->position().toPoint());
    Block *b = d->block(p.line, p.piece);
    int from = p.ch, to = p.ch;
    auto isWord = [&](int i) { return i >= 0 && i < b->text.size() && !b->text.at(i).isSpace(); };
    while (isWord(from - 1))
        --from;
    while (isWord(to))
        ++to;
    d->allSelected = false;
    d->anchor = TextPos{p.line, p.piece, from};
    d->cursor = TextPos{p.line, p.piece, to};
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
    d->scrollRows(d->dragPoint.y() < 0 ? -1 : 1);
    d->cursor = d->hitTest(QPoint(d->dragPoint.x(), d->dragPoint.y() < 0 ? 0 : std::max(0, h - 1)));
    d->selectionChanged();
}

void TRichEdit::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void TRichEdit::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}
