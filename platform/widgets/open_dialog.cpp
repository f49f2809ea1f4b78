#include "platform/widgets/open_dialog.h"

#include <QDir>
#include <QFileDialog>

namespace {

// Set: the next Execute gives this answer. Only the window's thread comes here.
std::optional<std::optional<QString>> nextAnswer;

} // namespace

QStringList TOpenDialog::nameFilters(const QString &filter)
{
    QStringList out;
    if (filter.isEmpty())
        return out;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        QString pattern = i + 1 < parts.size() ? parts[i + 1].trimmed() : QString();
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (pattern.trimmed().isEmpty())
            pattern = QStringLiteral("*");
        out.append(parts[i] + QStringLiteral(" (") + pattern + QLatin1Char(')'));
    }
    return out;
}

bool TOpenDialog::Execute()
{
    std::optional<QString> answer;
    if (nextAnswer) {
        answer = *nextAnswer;
        nextAnswer.reset();
    } else {
        answer = runDialog();
    }
    if (!answer)
        return false;
    // Qt gives paths with "/"; the field (and the settings key on Windows)
    // holds them as the system writes them.
    FileName = QDir::toNativeSeparators(*answer);
    return true;
}

std::optional<QString> TOpenDialog::runDialog() const
{
    QFileDialog dialog(owner_);
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // One file, which need not exist.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(nameFilters(Filter));
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    return files.first();
}

void TOpenDialog::setNextAnswer(std::optional<QString> answer) { nextAnswer = std::move(answer); }
