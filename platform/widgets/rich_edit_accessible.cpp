#include "platform/widgets/rich_edit_accessible.h"

#include <algorithm>
#include <vector>

#include "platform/widgets/rich_edit_impl.h"

using rich_edit::Span;
using rich_edit::TextPos;

namespace {

// The offset of a position in the visible text (total characters long);
// clamped to its ends.
int offsetOf(const std::vector<Span> &spans, const TextPos &p, int total)
{
    if (spans.empty())
        return 0;
    for (const Span &s : spans) {
        if (s.line == p.line && s.piece == p.piece)
            return s.offset + std::min(p.ch, s.length);
    }
    // A position in no visible span lies off screen: before the first span it becomes 0, otherwise
    // the end of the text.
    const TextPos first{spans.front().line, spans.front().piece, 0};
    return p < first ? 0 : total;
}

// The first span ending at or after the offset wins. With spans "abc" at 0 and "de" at 4, offset 3
// is the end of "abc" and 4 the start of "de". Negative offsets go to the first span's start,
// those past the text to the last span's end.
TextPos posAt(const std::vector<Span> &spans, int offset)
{
    for (const Span &s : spans) {
        if (offset <= s.offset + s.length)
            return TextPos{s.line, s.piece, std::clamp(offset - s.offset, 0, s.length)};
    }
    return spans.empty() ? TextPos{} : TextPos{spans.back().line, spans.back().piece, spans.back().length};
}

QAccessibleInterface *accessibleFactory(const QString &className, QObject *object)
{
    // The name and widget checks are what the static_cast rests on; null leaves other classes to
    // Qt's remaining factories.
    if (className == QLatin1String("TRichEdit") && object && object->isWidgetType())
        return new TRichEditAccessible(static_cast<TRichEdit *>(object));
    return nullptr;
}

} // namespace

void rich_edit::installAccessibleFactory()
{
    // The static's initializer runs once, so repeated calls register nothing more; the comma
    // supplies a value because installFactory returns void.
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleFactory), true);
    Q_UNUSED(factoryInstalled);
}

TRichEditAccessible::TRichEditAccessible(TRichEdit *w) : QAccessibleWidget(w, QAccessible::EditableText) {}

TRichEdit *TRichEditAccessible::edit() const { return static_cast<TRichEdit *>(widget()); }

void *TRichEditAccessible::interface_cast(QAccessible::InterfaceType t)
{
    // The cast to the second base adjusts the pointer, which a bare void pointer to this object
    // would not.
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

QAccessible::State TRichEditAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    s.focusable = true;
    s.selectableText = true;
    return s;
}

QString TRichEditAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return edit()->visibleText();
    return QAccessibleWidget::text(t);
}

void TRichEditAccessible::selection(int index, int *start, int *end) const
{
    *start = *end = 0;
    TRichEdit::Impl *d = edit()->d.get();
    if (index != 0 || !d->selection.has())
        return;
    QString text;
    const auto spans = d->visibleSpans(&text);
    // A selection reaching beyond the view is cut to the visible text; the real one stays as it
    // is.
    const auto [s, e] = d->selection.range();
    *start = offsetOf(spans, s, static_cast<int>(text.size()));
    *end = offsetOf(spans, e, static_cast<int>(text.size()));
}

int TRichEditAccessible::selectionCount() const { return edit()->d->selection.has() ? 1 : 0; }

// One selection exists at a time, so adding one replaces it.
void TRichEditAccessible::addSelection(int start, int end) { setSelection(0, start, end); }

void TRichEditAccessible::removeSelection(int)
{
    TRichEdit::Impl *d = edit()->d.get();
    d->selection.collapse();
    d->selectionChanged();
}

void TRichEditAccessible::setSelection(int, int start, int end)
{
    TRichEdit::Impl *d = edit()->d.get();
    const auto spans = d->visibleSpans(nullptr);
    d->selection.select(posAt(spans, start), posAt(spans, end));
    d->selectionChanged();
}

int TRichEditAccessible::cursorPosition() const
{
    TRichEdit::Impl *d = edit()->d.get();
    QString text;
    const auto spans = d->visibleSpans(&text);
    return offsetOf(spans, d->selection.cursor(), static_cast<int>(text.size()));
}

void TRichEditAccessible::setCursorPosition(int position) { setSelection(0, position, position); }

QString TRichEditAccessible::text(int start, int end) const
{
    const QString t = edit()->visibleText();
    start = std::clamp(start, 0, static_cast<int>(t.size()));
    end = std::clamp(end, start, static_cast<int>(t.size()));
    return t.mid(start, end - start);
}

int TRichEditAccessible::characterCount() const { return static_cast<int>(edit()->visibleText().size()); }

QRect TRichEditAccessible::characterRect(int) const { return {}; }

int TRichEditAccessible::offsetAtPoint(const QPoint &) const { return -1; }

void TRichEditAccessible::scrollToSubstring(int, int) {}

// The gap row, which the view draws in a look of its own, says so: italic
// (no line of the server has a style at all).
QString TRichEditAccessible::attributes(int offset, int *start, int *end) const
{
    *start = *end = offset;
    TRichEdit::Impl *d = edit()->d.get();
    for (const Span &s : d->visibleSpans(nullptr)) {
        if (offset < s.offset || offset >= s.offset + s.length)
            continue;
        *start = s.offset;
        *end = s.offset + s.length;
        if (d->layout.isGapRow(s.line))
            return QStringLiteral("font-style:italic;");
        break;
    }
    return {};
}
