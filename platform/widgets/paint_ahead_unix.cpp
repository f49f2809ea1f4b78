#include "platform/widgets/paint_ahead.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace paint_ahead {

namespace {

bool shown(QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    return widget && !widget->isWindow() && widget->isVisible();
}

// The shown widgets under `parent` that hold no shown widget themselves, in
// the order Qt paints them: they draw the texts. A widget that holds others
// draws a frame or a background, whose cost is Qt handing the larger fills to
// the threads of its pool and waiting for them, at every paint alike: nothing
// to gain ahead.
void collectLeaves(QWidget *parent, QList<QPointer<QWidget>> &out)
{
    for (QObject *child : parent->children()) {
        if (!shown(child))
            continue;
        auto *widget = static_cast<QWidget *>(child);
        const QObjectList &inner = widget->children();
        if (std::none_of(inner.begin(), inner.end(), shown))
            out.append(widget);
        else
            collectLeaves(widget, out);
    }
}

bool exposed(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle && handle->isExposed();
}

// The widget's own paint (not its children's), into a picture of the window's
// pixel ratio: the glyphs are made at the size the screen shows them.
void paintOffScreen(QWidget *widget, qreal ratio)
{
    QImage picture(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    widget->render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
}

// One widget at each turn of the event loop, so that the window's mapping is
// handled as soon as it comes; ends with the exposure, when the real paint follows.
class Painter final : public QObject
{
    Q_DISABLE_COPY_MOVE(Painter)

public:
    explicit Painter(QWidget *window) : QObject(window), window_(window)
    {
        collectLeaves(window, widgets_);
        connect(&turn_, &QTimer::timeout, this, &Painter::paintNext);
        turn_.start(0);
    }

private:
    void paintNext()
    {
        if (widgets_.isEmpty() || exposed(window_)) {
            turn_.stop();
            deleteLater();
            return;
        }
        const QPointer<QWidget> widget = widgets_.takeFirst();
        if (widget && widget->isVisible())
            paintOffScreen(widget, window_->devicePixelRatioF());
    }

    QWidget *window_;
    QList<QPointer<QWidget>> widgets_;
    QTimer turn_;
};

} // namespace

void start(QWidget *window) { new Painter(window); }

} // namespace paint_ahead
