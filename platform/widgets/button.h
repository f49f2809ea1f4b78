// The window's push button: Enter and the keypad's Enter press it while it has
// the focus, as Space does, which is what keyboard users of a Windows dialog
// expect; Qt itself presses only a default button with Enter.
#pragma once

#include <QPushButton>

class TButton final : public QPushButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TButton)

public:
    TButton(const QString &text, QWidget *parent) : QPushButton(text, parent) {}

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
};
