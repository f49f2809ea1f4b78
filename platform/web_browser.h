// The page viewer: loads an address asynchronously and shows the page that comes back.
#pragma once

#include <QUrl>
#include <QWidget>
#include <memory>

class TWebBrowser final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWebBrowser)

public:
    explicit TWebBrowser(QWidget *parent = nullptr);
    ~TWebBrowser() override;

    // Starts a GET of the address and returns at once; OnDocumentComplete follows.
    void Navigate(const QUrl &address);
    // Waits (running the event loop) until no request is in flight, at most msecs.
    void WaitForPending(int msecs);

Q_SIGNALS:
    void OnDocumentComplete(QObject *Sender, QObject *pDisp, const QUrl &URL);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
