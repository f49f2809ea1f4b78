#include "platform/widgets/tabbed_notebook.h"

#include <QPainter>
#include <QPicture>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QThreadPool>
#include <QtMath>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace {

// Played on a thread of Qt's global pool: there the raster engine does every
// fill itself. It touches only its own copies.
TTabbedNotebook::FramePicture playRecording(const QByteArray &recording, QSize size, qreal ratio)
{
    QPicture frame;
    frame.setData(recording.constData(), static_cast<uint>(recording.size()));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawPicture(0, 0, frame);
    painter.end();
    // Copied pixel for pixel: drawn at any other ratio, Qt would scale it in
    // spans, on the pool.
    image.setDevicePixelRatio(1);
    return {recording, ratio, std::move(image)};
}

// The widget's area in the pixels of its screen.
QSize pixelSize(const QWidget *widget)
{
    const qreal ratio = widget->devicePixelRatioF();
    return QSize(qCeil(widget->width() * ratio), qCeil(widget->height() * ratio));
}

} // namespace

TTabbedNotebook::TTabbedNotebook(QWidget *parent) : QTabWidget(parent) {}

// A picture still being made is left to its thread, which owns all it touches.
TTabbedNotebook::~TTabbedNotebook() = default;

void TTabbedNotebook::showEvent(QShowEvent *event)
{
    QTabWidget::showEvent(event); // lays the pages out
    // Ready before the window is exposed: the mapping takes longer.
    if (!documentMode())
        makePicture(recordFrame());
}

void TTabbedNotebook::paintEvent(QPaintEvent *event)
{
    if (documentMode()) { // no frame: only the tab bar's base, drawn by QTabWidget
        QTabWidget::paintEvent(event);
        return;
    }
    const QByteArray recording = recordFrame();
    if (wholePixels() && pictureShows(recording)) {
        copyPicture();
        return;
    }
    QTabWidget::paintEvent(event);
    makePicture(recording);
}

// The frame as QTabWidget has the style draw it, with a painter set up as one
// on the widget is; recorded, not drawn.
QByteArray TTabbedNotebook::recordFrame() const
{
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    option.rect = style()->subElementRect(QStyle::SE_TabWidgetTabPane, &option, this);
    QPicture frame;
    QPainter painter(&frame);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, this);
    painter.end();
    return QByteArray(frame.data(), frame.size());
}

// Whether the picture made last shows this recording at the widget's size and
// ratio. A picture not yet made is not waited for.
bool TTabbedNotebook::pictureShows(const QByteArray &recording)
{
    using namespace std::chrono_literals;
    if (making_.valid() && making_.wait_for(0s) == std::future_status::ready) {
        try {
            picture_ = making_.get();
        } catch (const std::exception &) {
            picture_ = {}; // no memory for it: the frame is drawn as before
        }
        makingOf_.clear();
    }
    return !picture_.image.isNull() && picture_.recording == recording && picture_.ratio == devicePixelRatioF() &&
           picture_.image.size() == pixelSize(this);
}

// Whether the widget starts at a whole pixel of its window: only there are the
// frame's pixels those of the picture moved by whole pixels.
bool TTabbedNotebook::wholePixels() const
{
    const QPointF start = QPointF(mapTo(window(), QPoint())) * devicePixelRatioF();
    return start == QPointF(start.toPoint());
}

void TTabbedNotebook::makePicture(const QByteArray &recording)
{
    if (making_.valid() && makingOf_ == recording)
        return;
    auto promise = std::make_shared<std::promise<FramePicture>>();
    making_ = promise->get_future();
    makingOf_ = recording;
    QThreadPool::globalInstance()->start([promise, recording, size = pixelSize(this), ratio = devicePixelRatioF()] {
        try {
            promise->set_value(playRecording(recording, size, ratio));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
}

void TTabbedNotebook::copyPicture()
{
    QPainter painter(this);
    painter.scale(1 / picture_.ratio, 1 / picture_.ratio); // the screen's pixels
    painter.drawImage(QPointF(0, 0), picture_.image);
}
