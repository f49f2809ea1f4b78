/*
 * Keeps the assigned list together with its length at that moment, so LineCount() does not follow
 * later growth until AssignLines() is called again; a null list counts as zero, as after Clear().
 */
#include "platform/rich_edit.h"

struct TRichEdit::Impl { TConsoleLinesPtr lines; qsizetype count = 0; };
TRichEdit::TRichEdit(QWidget *parent) : QAbstractScrollArea(parent), d(std::make_unique<Impl>()) {}
TRichEdit::~TRichEdit() = default;
void TRichEdit::AssignLines(const TConsoleLinesPtr &lines) { d->lines = lines; d->count = lines ? lines->Count() : 0; }
void TRichEdit::Clear() { d->lines.reset(); d->count = 0; }
qsizetype TRichEdit::LineCount() const { return d->count; }
QString TRichEdit::SelectedText() const { return {}; }
void TRichEdit::selectAll() {}
void TRichEdit::copy() const {}
bool TRichEdit::isFollowingEnd() const { return true; }
void TRichEdit::paintEvent(QPaintEvent *) {}
