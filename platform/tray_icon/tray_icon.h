// The notification-area icon component, over QSystemTrayIcon.
// On Windows Qt reaches Shell_NotifyIcon itself and reports releases as activation reasons.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <memory>

class QSystemTrayIcon;
class TTrayIcon;

// The picture the icon shows. Writing into it tells the component, so that a
// shown icon follows at once.
class TIconObject final
{
public:
    void Assign(const QIcon &icon);
    const QIcon &Icon() const { return icon_; }

private:
    friend class TTrayIcon;
    QIcon icon_;
    TTrayIcon *owner_ = nullptr;
};

class TTrayIcon final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTrayIcon)

public:
    explicit TTrayIcon(QObject *owner = nullptr);
    ~TTrayIcon() override;

    // True while the icon is in the notification area. Setting True adds it
    // with the picture Icon() holds now and ToolTip; False removes it; setting
    // the value it already has does nothing.
    bool Active() const;
    void SetActive(bool active);
    TIconObject *Icon();
    bool ShowDesigning = false;
    QString ToolTip;

    // Whether the desktop has a notification area to put the icon in.
    static bool areaAvailable();
    // The picture handed to the notification area now (null while not Active).
    QIcon shownIcon() const;
    // Where the icon sits on the screen (empty while it is not docked).
    QRect geometry() const;

Q_SIGNALS:
    // Every release of the left button over the icon, also those of a double-click.
    void OnClick(QObject *Sender);
    void OnDblClick(QObject *Sender);
    // Release of the right button: Qt::RightButton, no modifiers, screen position.
    void OnRightClick(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, QPoint Pos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class TIconObject;
    void iconChanged();
    QSystemTrayIcon *tray();
    struct Impl;
    std::unique_ptr<Impl> d;
};
