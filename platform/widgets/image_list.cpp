/*
 * Reads the queued picture files at first need, then empties the queue so none loads twice.
 */
#include "platform/widgets/image_list.h"

#include "platform/tray_icon/tray_icon.h"

void TImageList::GetIcon(int index, TIconObject *target) const { target->Assign(QIcon(Image(index))); }

void TImageList::load() const
{
    for (const QString &path : std::as_const(files_))
        images_.append(QPixmap(path));
    files_.clear();
}
