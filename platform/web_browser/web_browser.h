// The page viewer: loads an address asynchronously and shows the page that comes back.
// The same class serves on Windows in place of the system's browser control.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QUrl>
#include <QWidget>
#include <memory>

class TWebBrowser final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWebBrowser)

public:
    // At most this much of an answer is kept and shown; the rest is dropped.
    static constexpr qsizetype kPageLimit = 1024 * 1024;
    // Requests in flight at once (each with a connection of its own); a
    // further one drops the oldest, whose page would only be replaced by that
    // of the newer one.
    static constexpr int kMaxInFlight = 4;
    // A request that has not completed this long after Navigate ends with a page
    // saying so, however the server dribbles its answer.
    static constexpr int kDefaultDeadlineMs = 30000;

    explicit TWebBrowser(QWidget *parent = nullptr);
    ~TWebBrowser() override;

    // Starts a GET of the address (http only) and returns at once;
    // OnDocumentComplete follows on the window thread, also when the load
    // fails (the view then shows a page of ours that says why). The host must
    // be this machine: localhost, which is not looked up but taken as the
    // loopback address the server listens on (127.0.0.1, or ::1 where nothing
    // listens on 127.0.0.1), or a loopback address; the Host header names it
    // as given. Credentials in the address go to the server as a Basic
    // Authorization header of this one request, and only to localhost; they
    // are never shown.
    void Navigate(const QUrl &address);
    // Waits (running the event loop) until no request is in flight, at most msecs.
    void waitForPending(int msecs);
    // Requests sent (or being connected) and not yet answered or failed.
    int pendingCount() const;

    // How long a request may take in all, from Navigate to its page.
    void setDeadline(int msecs);
    // True while a large page is still being put into the view, piece by
    // piece so that the window never stalls on it.
    bool isFilling() const;

Q_SIGNALS:
    // URL is the address of the page, without user information.
    void OnDocumentComplete(QObject *Sender, QObject *pDisp, const QUrl &URL);

private:
    struct Impl;
    struct Request;
    std::unique_ptr<Impl> d;

    // What a response's redirect came to.
    enum class Redirect { None, Followed, Refused };

    void refuseLater(const QString &message, const QUrl &shown);
    void makeRoom();
    Request &newRequest(const QUrl &address, const QUrl &shown, const QList<QHostAddress> &destinations);
    void connectTo(Request &request);
    void connected(Request &request);
    bool take(Request &request);
    bool headRead(Request &request);
    void failed(Request &request, int error);
    void ended(Request &request);
    bool tryNextAddress(Request &request);
    Redirect followRedirect(Request &request);
    void conclude(quint64 id, const QString &message);
    void expired(quint64 id);
    void complete(const QUrl &url);
    void showPage(const QByteArray &body, const QByteArray &type, bool cut);
    void startFill(const QString &note, const QString &text);
    void showOurPage(const QString &message, const QUrl &shown);
    void fillStep();
};
