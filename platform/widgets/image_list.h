// A list of equally sized images with masks (the two tray pictures).
#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

class TIconObject;

class TImageList final
{
public:
    TImageList(int width, int height) : width_(width), height_(height) {}
    void Add(const QPixmap &image)
    {
        load();
        images_.append(image);
    }
    // Adds the picture of a file (a resource path too), read when an image of
    // the list is first asked for.
    void addFile(const QString &path) { files_.append(path); }
    int Count() const { return static_cast<int>(images_.size() + files_.size()); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const QPixmap &Image(int index) const
    {
        load();
        return images_.at(index);
    }
    // Makes an icon of image `index` and gives it to `target`.
    void GetIcon(int index, TIconObject *target) const;

private:
    // Reads the files added so far, in their order.
    void load() const;

    int width_;
    int height_;
    mutable QList<QPixmap> images_;
    mutable QStringList files_;
};
