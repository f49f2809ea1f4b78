#include "platform/widgets/tabbed_notebook.h"

#include <QPainter>
#include <QPicture>
#include <QStyle>
#include <QThreadPool>
#include <QtMath>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace {

// Played on a thread of Qt's global pool: there the raster engine does every
// fill itself. It touches only its own copies.
QImage playRecording(const QByteArray &recording, QSize size, qreal ratio)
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
    return image;
}

// The widget's area in the pixels of its screen.
QSize pixelSize(const QWidget *widget)
{
    const qreal ratio = widget->devicePixelRatioF();
    return QSize(qCeil(widget->width() * ratio), qCeil(widget->height() * ratio));
}

bool sameOption(const QStyleOptionTabWidgetFrame &a, const QStyleOptionTabWidgetFrame &b)
{
    return a.rect == b.rect && a.state == b.state && a.direction == b.direction && a.palette == b.palette &&
           a.fontMetrics == b.fontMetrics && a.shape == b.shape && a.lineWidth == b.lineWidth &&
           a.midLineWidth == b.midLineWidth && a.tabBarSize == b.tabBarSize &&
           a.leftCornerWidgetSize == b.leftCornerWidgetSize && a.rightCornerWidgetSize == b.rightCornerWidgetSize &&
           a.tabBarRect == b.tabBarRect && a.selectedTabRect == b.selectedTabRect;
}

} // namespace

TTabbedNotebook::TTabbedNotebook(QWidget *parent) : QTabWidget(parent) {}

// A picture still being made is left to its thread, which owns all it touches.
TTabbedNotebook::~TTabbedNotebook() = default;

void TTabbedNotebook::showEvent(QShowEvent *event)
{
    QTabWidget::showEvent(event); // lays the pages out
    // Made while the window manager maps the window, not before the mapping is asked for.
    QMetaObject::invokeMethod(this, &TTabbedNotebook::makeFirstPicture, Qt::QueuedConnection);
}

void TTabbedNotebook::paintEvent(QPaintEvent *event)
{
    if (!pictured()) {
        QTabWidget::paintEvent(event);
        return;
    }
    const QStyleOptionTabWidgetFrame option = frameOption();
    if (pictureShows(option)) {
        copyPicture();
        return;
    }
    QTabWidget::paintEvent(event);
    makePicture(option);
}

// What QTabWidget asks the style to draw.
QStyleOptionTabWidgetFrame TTabbedNotebook::frameOption() const
{
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    option.rect = style()->subElementRect(QStyle::SE_TabWidgetTabPane, &option, this);
    return option;
}

bool TTabbedNotebook::isFor(const FramePicture &picture, const QStyleOptionTabWidgetFrame &option) const
{
    return picture.style == style() && picture.ratio == devicePixelRatioF() && picture.size == pixelSize(this) &&
           sameOption(picture.option, option);
}

// Whether the picture made last is of this frame, at the widget's size. A
// picture not yet made is not waited for.
bool TTabbedNotebook::pictureShows(const QStyleOptionTabWidgetFrame &option)
{
    using namespace std::chrono_literals;
    if (making_.valid() && making_.wait_for(0s) == std::future_status::ready)
        takeMadePicture();
    return !picture_.image.isNull() && isFor(picture_, option);
}

void TTabbedNotebook::takeMadePicture()
{
    picture_ = std::exchange(pending_, {});
    try {
        picture_.image = making_.get();
    } catch (...) {
        picture_ = {}; // no memory for it: the frame is drawn as before
    }
}

// The frame recorded as the style draws it, with the pen a painter on the
// widget starts with, and played on the pool.
void TTabbedNotebook::makePicture(const QStyleOptionTabWidgetFrame &option)
{
    if (making_.valid() && isFor(pending_, option))
        return;
    QPicture frame;
    QPainter painter(&frame);
    painter.setPen(palette().color(foregroundRole()));
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, this);
    painter.end();
    pending_ = {option, style(), devicePixelRatioF(), pixelSize(this), QImage()};
    auto promise = std::make_shared<std::promise<QImage>>();
    making_ = promise->get_future();
    QThreadPool::globalInstance()->start(
        [promise, recording = QByteArray(frame.data(), frame.size()), size = pending_.size, ratio = pending_.ratio] {
            try {
                promise->set_value(playRecording(recording, size, ratio));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
}

void TTabbedNotebook::makeFirstPicture()
{
    if (!isVisible() || !pictured())
        return;
    const QStyleOptionTabWidgetFrame option = frameOption();
    if (!pictureShows(option))
        makePicture(option);
}

// Without a frame (document mode) only the tab bar's base is drawn.
bool TTabbedNotebook::pictured() const { return copiesFrame() && !documentMode() && wholePixels(); }

// Whether the widget starts at a whole pixel of its window: only there are the
// frame's pixels those of the picture moved by whole pixels.
bool TTabbedNotebook::wholePixels() const
{
    const QPointF start = QPointF(mapTo(window(), QPoint())) * devicePixelRatioF();
    return start == QPointF(start.toPoint());
}

void TTabbedNotebook::copyPicture()
{
    QPainter painter(this);
    painter.scale(1 / picture_.ratio, 1 / picture_.ratio); // the screen's pixels
    painter.drawImage(QPointF(0, 0), picture_.image);
}
