#include "platform/widgets/button.h"

#include <QKeyEvent>

namespace {

bool isEnter(const QKeyEvent *e) { return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter; }

// The same key event with Space in place of Enter: Qt's button then takes it
// exactly as Space (down on the press, the click on the release, repeats
// passed over).
QKeyEvent asSpace(const QKeyEvent *e)
{
    return QKeyEvent(e->type(), Qt::Key_Space, e->modifiers(), QStringLiteral(" "), e->isAutoRepeat(),
                     ushort(e->count()));
}

} // namespace

void TButton::keyPressEvent(QKeyEvent *e)
{
    if (!isEnter(e)) {
        QPushButton::keyPressEvent(e);
        return;
    }
    QKeyEvent space = asSpace(e);
    QPushButton::keyPressEvent(&space);
    e->setAccepted(space.isAccepted());
}

void TButton::keyReleaseEvent(QKeyEvent *e)
{
    if (!isEnter(e)) {
        QPushButton::keyReleaseEvent(e);
        return;
    }
    QKeyEvent space = asSpace(e);
    QPushButton::keyReleaseEvent(&space);
    e->setAccepted(space.isAccepted());
}
