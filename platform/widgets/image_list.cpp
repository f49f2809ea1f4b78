#include "platform/widgets/image_list.h"

#include "platform/tray_icon/tray_icon.h"

void TImageList::GetIcon(int index, TIconObject *target) const { target->Assign(QIcon(images_.at(index))); }
