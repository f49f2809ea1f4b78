#include "platform/tray_icon/tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>

namespace {

// On X11 Qt docks the icon as a small window of its own (XEmbed) and reports
// activation on the button press. The real releases are only seen on that
// window, so we watch it; it is re-created whenever the tray host comes back.
bool isTrayHostWidget(const QObject *o)
{
    return o->isWidgetType() && qstrcmp(o->metaObject()->className(), "QSystemTrayIconSys") == 0;
}

bool anyTrayHostWidget()
{
    const auto widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.begin(), widgets.end(), [](const QWidget *w) { return isTrayHostWidget(w); });
}

} // namespace

void TIconObject::Assign(const QIcon &icon)
{
    icon_ = icon;
    if (owner_)
        owner_->iconChanged();
}

struct TTrayIcon::Impl
{
    TIconObject icon;
    bool active = false;
    QSystemTrayIcon *tray = nullptr;
};

TTrayIcon::TTrayIcon(QObject *owner) : QObject(owner), d(std::make_unique<Impl>())
{
    d->icon.owner_ = this;
    if (qApp)
        qApp->installEventFilter(this);
}

// Qt's icon is made when first shown: making it asks the desktop (on Linux over
// D-Bus) for its notification area, which the start of the program need not wait for.
QSystemTrayIcon *TTrayIcon::tray()
{
    if (d->tray)
        return d->tray;
    d->tray = new QSystemTrayIcon(this);
    // Where Qt has no window of its own for the icon (Windows, the D-Bus
    // StatusNotifier), its activation reasons are the only report we get.
    connect(d->tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (anyTrayHostWidget())
            return;
        switch (reason) {
        case QSystemTrayIcon::Trigger: Q_EMIT OnClick(this); break;
        case QSystemTrayIcon::DoubleClick: Q_EMIT OnDblClick(this); break;
        case QSystemTrayIcon::Context:
            Q_EMIT OnRightClick(this, Qt::RightButton, Qt::NoModifier, QCursor::pos());
            break;
        default: break;
        }
    });
    return d->tray;
}

TTrayIcon::~TTrayIcon()
{
    if (qApp)
        qApp->removeEventFilter(this);
    // The QSystemTrayIcon is our child; hide it now so the icon never outlives us.
    if (d->tray)
        d->tray->hide();
    d->icon.owner_ = nullptr;
}

bool TTrayIcon::Active() const { return d->active; }

void TTrayIcon::SetActive(bool active)
{
    if (active == d->active)
        return;
    d->active = active;
    if (active) {
        tray()->setIcon(d->icon.Icon());
        d->tray->setToolTip(ToolTip);
        d->tray->show();
    } else {
        d->tray->hide();
    }
}

TIconObject *TTrayIcon::Icon() { return &d->icon; }

bool TTrayIcon::areaAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QIcon TTrayIcon::shownIcon() const { return d->active ? d->tray->icon() : QIcon(); }

QRect TTrayIcon::geometry() const { return d->active ? d->tray->geometry() : QRect(); }

void TTrayIcon::iconChanged()
{
    if (d->active)
        d->tray->setIcon(d->icon.Icon());
}

bool TTrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if ((type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) || !d->active ||
        !isTrayHostWidget(watched))
        return false;
    auto *host = static_cast<QWidget *>(watched);
    // Several components may be shown at once: the icon is ours when its
    // window sits where Qt says our icon is.
    if (QRect(host->mapToGlobal(QPoint(0, 0)), host->size()) != d->tray->geometry())
        return false;
    const auto *me = static_cast<QMouseEvent *>(event);
    const QPoint pos = me->globalPosition().toPoint();
    // Raised after the event is through: a handler may remove the icon, and
    // with it the window the event is still being delivered to.
    if (type == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton)
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT OnClick(this); }, Qt::QueuedConnection);
    else if (type == QEvent::MouseButtonDblClick && me->button() == Qt::LeftButton)
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT OnDblClick(this); }, Qt::QueuedConnection);
    else if (type == QEvent::MouseButtonRelease && me->button() == Qt::RightButton)
        QMetaObject::invokeMethod(
            this, [this, pos] { Q_EMIT OnRightClick(this, Qt::RightButton, Qt::NoModifier, pos); },
            Qt::QueuedConnection);
    return false;
}
