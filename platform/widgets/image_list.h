// A list of equally sized images with masks (the two tray pictures).
#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>

class TIconObject;

class TImageList final
{
public:
    TImageList(int width, int height) : width_(width), height_(height) {}
    void Add(const QPixmap &image) { images_.append(image); }
    int Count() const { return static_cast<int>(images_.size()); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const QPixmap &Image(int index) const { return images_.at(index); }
    // Makes an icon of image `index` and gives it to `target`.
    void GetIcon(int index, TIconObject *target) const;

private:
    int width_;
    int height_;
    QList<QPixmap> images_;
};
