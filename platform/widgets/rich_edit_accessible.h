// What assistive technology sees of the log view: a read-only multi-line text
// whose text is the lines in sight, with the view's selection and cursor.
#pragma once

#include <QAccessibleWidget>

class TRichEdit;

class TRichEditAccessible final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit TRichEditAccessible(TRichEdit *w);

    void *interface_cast(QAccessible::InterfaceType t) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;

    // Offsets are in the text of the lines in sight, lines joined with "\n".
    void selection(int index, int *start, int *end) const override;
    int selectionCount() const override;
    void addSelection(int start, int end) override;
    void removeSelection(int index) override;
    void setSelection(int index, int start, int end) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int start, int end) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    TRichEdit *edit() const;
};

namespace rich_edit {

// Makes TRichEditAccessible the interface of every TRichEdit (once for the program).
void installAccessibleFactory();

} // namespace rich_edit
