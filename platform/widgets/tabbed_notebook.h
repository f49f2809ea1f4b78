// A notebook of pages (QTabWidget) whose frame is copied from a picture of it.
// Qt's raster engine hands a fill of 96 spans or more to the threads of its
// global pool and waits for them, unless it runs on one of them; a translucent
// line of the frame is one span a pixel, so Fusion's frame (its inner highlight
// and its shadow) waits for the pool seven times at every paint, about 2 ms.
// Here the style draws the frame into a recording on the window thread, and a
// thread of that pool plays the recording into a picture, where the same fills
// are done as they come: the same pixels. Each paint records the frame again
// (a few microseconds) and copies the picture as long as the recording is the
// same; else it draws the frame as QTabWidget does and has a new picture made.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QTabWidget>
#include <future>

class TTabbedNotebook final : public QTabWidget
{
    Q_DISABLE_COPY_MOVE(TTabbedNotebook)

public:
    explicit TTabbedNotebook(QWidget *parent = nullptr);
    ~TTabbedNotebook() override;

    // The frame's picture, made of a recording, in the screen's pixels (its
    // image at a ratio of 1).
    struct FramePicture
    {
        QByteArray recording;
        qreal ratio = 0;
        QImage image;
    };

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QByteArray recordFrame() const;
    bool pictureShows(const QByteArray &recording);
    void makePicture(const QByteArray &recording);
    bool wholePixels() const;
    void copyPicture();

    FramePicture picture_;
    // The picture being made, and the recording it is made of.
    std::future<FramePicture> making_;
    QByteArray makingOf_;
};
