// The page viewer: loads an address asynchronously and shows the page that comes back.
// The same class serves on Windows in place of the system's browser control.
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

    // Starts a GET of the address and returns at once; OnDocumentComplete
    // follows on the window thread, also when the load fails (the view then
    // shows a page of ours that says why). Credentials in the address go to
    // the server as a Basic Authorization header of this one request, and only
    // to localhost; they are never shown.
    void Navigate(const QUrl &address);
    // Waits (running the event loop) until no request is in flight, at most msecs.
    void WaitForPending(int msecs);
    // Requests sent and not yet answered or failed.
    int PendingCount() const;

Q_SIGNALS:
    // URL is the address of the page, without user information.
    void OnDocumentComplete(QObject *Sender, QObject *pDisp, const QUrl &URL);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
