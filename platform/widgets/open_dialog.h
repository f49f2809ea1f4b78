// The file-open dialog the two path pickers share.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

class TOpenDialog final
{
public:
    explicit TOpenDialog(QWidget *owner) : owner_(owner) {}
    QString FileName;
    // Pairs of description and pattern, separated by "|" ("Scripts|*.py;*.pyw").
    QString Filter;
    // Runs the dialog, modal; true when the user confirmed (FileName then holds the
    // full path, with the system's separators).
    bool Execute();

    // The dialog's name filters for a Filter text. An entry without a pattern lists
    // every file, so that "*.exe" still lets a Linux interpreter be picked.
    static QStringList nameFilters(const QString &filter);

    // Test hook: the next Execute answers with this instead of showing a dialog
    // (a path confirms, std::nullopt cancels).
    static void setNextAnswer(std::optional<QString> answer);

private:
    // The dialog itself: the path the user confirmed, as Qt gives it.
    std::optional<QString> runDialog() const;
    QWidget *owner_;
};
