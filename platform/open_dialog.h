// The file-open dialog the two path pickers share.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

class TOpenDialog final
{
public:
    explicit TOpenDialog(QWidget *owner) : owner_(owner) {}
    QString FileName;
    QString Filter;
    // Runs the dialog, modal; true when the user confirmed (FileName then holds the full path).
    bool Execute();

    // Test hook: the next Execute answers with this instead of showing a dialog
    // (a path confirms, std::nullopt cancels).
    static void SetNextAnswer(std::optional<QString> answer);

private:
    QWidget *owner_;
};
