// The texts the window framework's pieces compose for the operator, in
// Brazilian Portuguese as the window speaks: the log view's rows and copies,
// the default error report's, the about picture's failures.
#pragma once

#include <QString>
#include <filesystem>

namespace widgets_texts {

// ---- The log view ----
// The row that stands for `lines` lines given up between the head of a log and its rest.
QString gapRow(qsizetype lines);
// The first line of a copy bounded to its last lines; file: the whole log, when there is one.
QString copyLeftOut(qsizetype copied, qsizetype leftOut, const std::filesystem::path &file);

// ---- The default error report ----
// A failure that gave no message of its own.
QString unexpectedFailure();

// ---- The JPEG loader ----
QString emptyJpeg();
QString imageTooLarge(unsigned width, unsigned height);
QString cannotReadImage(const QString &name, const QString &why);
QString imageDamaged(const QString &name, const QString &why);

} // namespace widgets_texts
