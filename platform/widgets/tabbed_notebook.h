// A notebook of pages (QTabWidget) whose frame is copied from a picture of it.
// Qt's raster engine hands a fill of 96 spans or more to the threads of its
// global pool and waits for them, unless it runs on one of them; a translucent
// line of the frame is one span a pixel, so Fusion's frame (its inner highlight
// and its shadow) waits for the pool seven times at every paint, about 2 ms.
// Here the style draws the frame into a recording on the window thread, and a
// thread of that pool plays the recording into a picture, where the same fills
// are done as they come: the same pixels. A paint copies the picture while the
// style is asked for the same frame (the same option, style and ratio, as
// Qt's own styles key their cached pieces); else it draws the frame as
// QTabWidget does and has a picture of the new one made. On Windows it draws
// as QTabWidget does.
#pragma once

#include <QImage>
#include <QStyleOptionTabWidgetFrame>
#include <QTabWidget>
#include <future>

class TTabbedNotebook final : public QTabWidget
{
    Q_DISABLE_COPY_MOVE(TTabbedNotebook)

public:
    explicit TTabbedNotebook(QWidget *parent = nullptr);
    ~TTabbedNotebook() override;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // A picture of the frame in the screen's pixels (its image at a ratio of
    // 1), and what the style was asked for.
    struct FramePicture
    {
        QStyleOptionTabWidgetFrame option;
        const QStyle *style = nullptr;
        qreal ratio = 0;
        QSize size;
        QImage image;
    };

    // Whether this system's frame is copied from a picture (the back end says).
    static bool copiesFrame();
    bool pictured() const;
    QStyleOptionTabWidgetFrame frameOption() const;
    bool isFor(const FramePicture &picture, const QStyleOptionTabWidgetFrame &option) const;
    bool pictureShows(const QStyleOptionTabWidgetFrame &option);
    void takeMadePicture();
    void makePicture(const QStyleOptionTabWidgetFrame &option);
    void makeFirstPicture();
    bool wholePixels() const;
    void copyPicture();

    FramePicture picture_;
    // The picture being made: what of, and its image to come.
    FramePicture pending_;
    std::future<QImage> making_;
};
