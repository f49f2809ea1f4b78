// The notification-area icon component, over QSystemTrayIcon.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>
#include <memory>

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

    bool Active() const;
    void SetActive(bool active);
    TIconObject *Icon();
    bool ShowDesigning = false;
    QString ToolTip;

Q_SIGNALS:
    void OnClick(QObject *Sender);
    void OnDblClick(QObject *Sender);
    void OnRightClick(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, QPoint Pos);

private:
    friend class TIconObject;
    void iconChanged();
    struct Impl;
    std::unique_ptr<Impl> d;
};
