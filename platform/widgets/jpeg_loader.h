// Decodes a JPEG picture with libjpeg into a QImage; a damaged file is an error value.
#pragma once

#include <QImage>
#include <QString>

namespace jpeg_loader {

struct Result
{
    QImage image;  // null when decoding failed
    QString error; // why, when it failed; empty otherwise
    bool ok() const { return !image.isNull(); }
};

// Decodes a whole JPEG stream held in memory.
Result decode(const QByteArray &data);
// Reads and decodes a file (resource paths such as ":/quintrel/about.jpg" too).
// The error names the file.
Result load(const QString &path);

} // namespace jpeg_loader
