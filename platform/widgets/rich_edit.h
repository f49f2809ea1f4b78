// The read-only console log view: a window onto a TConsoleLines that lays out
// and paints only the lines in sight, never holding a second copy of the log.
#pragma once

#include <QAbstractScrollArea>
#include <memory>

#include "platform/dos_command/console_lines.h"

class TRichEdit final : public QAbstractScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRichEdit)

public:
    explicit TRichEdit(QWidget *parent = nullptr);
    ~TRichEdit() override;

    // The view shows exactly the lines the list holds now (its Lines := list).
    // The same list again only takes the lines added since; another list
    // replaces the content.
    void assignLines(const TConsoleLinesPtr &lines);
    // Empties the view; the list it showed is let go.
    void Clear();

    qsizetype lineCount() const;
    // The selected text as shown (hidden characters as their marks),
    // lines joined with "\n"; all of it after selectAll().
    QString selectedText() const;
    bool hasSelectedText() const;
    void selectAll();
    // Puts the selected text on the clipboard (nothing when none is selected).
    void copy() const;
    // True while the view is scrolled to its end, so that new lines scroll it on.
    bool isFollowingEnd() const;

    // The first line in sight (its upper rows may be scrolled off when it is
    // taller than the view).
    qsizetype topLine() const;
    // The text of the lines in sight, lines joined with "\n"; what assistive
    // technology reads.
    QString visibleText() const;

    // Test and accessibility hooks: selection in (line, character of the
    // line's text) coordinates.
    void setSelection(qsizetype anchorLine, qsizetype anchorChar, qsizetype cursorLine, qsizetype cursorChar);

    // Number of laid-out paragraph pieces kept; stays bounded however long the log.
    qsizetype layoutCacheSize() const;

Q_SIGNALS:
    // The view painted lines up to this count (for latency probes).
    void painted(qsizetype shownLines);

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    friend class TRichEditAccessible;
};
