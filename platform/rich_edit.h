// The read-only console log view: shows the lines of a TConsoleLines without
// copying them, laying out only what is in sight.
#pragma once

#include <QAbstractScrollArea>

#include "platform/console_lines.h"

class TRichEdit final : public QAbstractScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRichEdit)

public:
    explicit TRichEdit(QWidget *parent = nullptr);
    ~TRichEdit() override;

    // The view shows exactly the lines the list holds now (its Lines := list).
    void AssignLines(const TConsoleLinesPtr &lines);
    // Empties the view; the list it showed is let go.
    void Clear();

    qsizetype LineCount() const;
    // The selected text, lines joined with "\n"; all of it after selectAll().
    QString SelectedText() const;
    void selectAll();
    void copy() const;
    bool isFollowingEnd() const;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
