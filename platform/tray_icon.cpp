/*
 * Keeps the picture and the active flag in memory only; Assign stores the picture before notifying
 * its owner, whose iconChanged does nothing here.
 */
#include "platform/tray_icon.h"

void TIconObject::Assign(const QIcon &icon)
{
    icon_ = icon;
    // Null until a TTrayIcon adopts the object.
    if (owner_)
        owner_->iconChanged();
}

struct TTrayIcon::Impl { TIconObject icon; bool active = false; };
TTrayIcon::TTrayIcon(QObject *owner) : QObject(owner), d(std::make_unique<Impl>()) { d->icon.owner_ = this; }
TTrayIcon::~TTrayIcon() = default;
bool TTrayIcon::Active() const { return d->active; }
void TTrayIcon::SetActive(bool active) { d->active = active; }
TIconObject *TTrayIcon::Icon() { return &d->icon; }
void TTrayIcon::iconChanged() {}
