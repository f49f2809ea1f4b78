#include "platform/widgets/jpeg_loader.h"

#include <QFile>
#include <QFileInfo>

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "platform/widgets/widgets_texts.h"

namespace jpeg_loader {

namespace {

// libjpeg's own error manager ends the process on a fatal error. Ours jumps back
// to the decoder instead, keeping libjpeg's message. Warnings (such as a file cut
// short, which libjpeg would pad with grey) count as damage too.
struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void emitMessage(j_common_ptr cinfo, int msgLevel)
{
    if (msgLevel < 0) // a warning: the data is corrupt
        errorExit(cinfo);
    // Trace messages are of no interest.
}

// Everything the jump may cross lives behind this pointer, not in locals of the
// function that calls setjmp, so that it is intact after a longjmp.
struct Decoder
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    const QByteArray *data = nullptr;
    QImage image;
    // The picture's size, when an image of it cannot be had.
    unsigned tooWide = 0;
    unsigned tooHigh = 0;
};

// Returns false with err.message set when libjpeg gives up, with tooWide and
// tooHigh set when the picture is too large.
bool run(Decoder *d)
{
    d->cinfo.err = jpeg_std_error(&d->err.pub);
    d->err.pub.error_exit = errorExit;
    d->err.pub.emit_message = emitMessage;
    d->err.message[0] = '\0';
    if (setjmp(d->err.jump)) {
        jpeg_destroy_decompress(&d->cinfo);
        return false;
    }
    jpeg_create_decompress(&d->cinfo);
    jpeg_mem_src(&d->cinfo, reinterpret_cast<const unsigned char *>(d->data->constData()),
                 static_cast<unsigned long>(d->data->size()));
    jpeg_read_header(&d->cinfo, TRUE);
    d->cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d->cinfo);
    d->image = QImage(static_cast<int>(d->cinfo.output_width), static_cast<int>(d->cinfo.output_height),
                      QImage::Format_RGB888);
    if (d->image.isNull()) {
        d->tooWide = d->cinfo.output_width;
        d->tooHigh = d->cinfo.output_height;
        jpeg_destroy_decompress(&d->cinfo);
        return false;
    }
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        JSAMPROW row = d->image.scanLine(static_cast<int>(d->cinfo.output_scanline));
        jpeg_read_scanlines(&d->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d->cinfo);
    jpeg_destroy_decompress(&d->cinfo);
    return true;
}

} // namespace

Result decode(const QByteArray &data)
{
    if (data.isEmpty())
        return {QImage(), widgets_texts::emptyJpeg()};
    Decoder d;
    d.data = &data;
    if (!run(&d))
        return {QImage(),
                d.tooWide ? widgets_texts::imageTooLarge(d.tooWide, d.tooHigh) : QString::fromLocal8Bit(d.err.message)};
    return {d.image, QString()};
}

Result load(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QImage(), widgets_texts::cannotReadImage(name, file.errorString())};
    Result r = decode(file.readAll());
    if (!r.ok())
        r.error = widgets_texts::imageDamaged(name, r.error);
    return r;
}

} // namespace jpeg_loader
