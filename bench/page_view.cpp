// The page viewer's longest stall of the window thread while it takes and
// shows a large or intricate answer, beside the same answer given whole to a
// QTextBrowser (what the viewer did before it bounded and split the work).
//   quintrel_bench_page [case...]
// The answer comes from a loopback server on a thread of its own.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <functional>

#include "platform/web_browser/web_browser.h"

namespace {

struct Case
{
    const char *name;
    const char *type;
    QByteArray body;
    bool peer; // the peer's run is left out where it takes minutes
};

QByteArray repeatTo(const QByteArray &head, const QByteArray &unit, qsizetype size, const QByteArray &tail = {})
{
    QByteArray b = head;
    while (b.size() + unit.size() + tail.size() <= size)
        b += unit;
    return b + tail;
}

QList<Case> cases()
{
    const QByteArray para = "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.</p>\n";
    const QByteArray row = "<tr><td>cell one</td><td>cell two</td><td>3</td></tr>\n";
    const QByteArray line = "a line of plain text as a server might send it\n";
    const qsizetype MiB = 1024 * 1024;
    return {
        {"html-paragraphs-64KiB", "text/html", repeatTo("<html><body>", para, 64 * 1024), true},
        {"html-paragraphs-1MiB", "text/html", repeatTo("<html><body>", para, MiB), true},
        {"html-paragraphs-2MiB", "text/html", repeatTo("<html><body>", para, 2 * MiB), true},
        {"html-table-16KiB", "text/html", repeatTo("<table>", row, 16 * 1024, "</table>"), true},
        {"html-table-1MiB", "text/html", repeatTo("<table>", row, MiB, "</table>"), true},
        // The most the viewer shows formatted: 300 cells, tables two deep.
        {"html-table-300-cells", "text/html", repeatTo("<table>", row, 7 + 100 * row.size(), "</table>"), true},
        {"html-table-301-cells", "text/html", repeatTo("<table>", row, 7 + 101 * row.size(), "</table>"), true},
        {"html-tables-2-deep-300-cells", "text/html",
         repeatTo("<table><tr><td><table>", row, 22 + 99 * row.size(), "</table></td></tr></table>"), true},
        {"html-tables-nested-12-deep", "text/html", QByteArray("<table><tr><td>x").repeated(12), true},
        {"html-tables-nested-30-deep", "text/html", QByteArray("<table><tr><td>x").repeated(30), false},
        {"html-one-paragraph-64KiB", "text/html", repeatTo("<p>", "word ", 64 * 1024), true},
        {"html-blocks-of-4096", "text/html", repeatTo({}, "<p>" + QByteArray(4090, 'w') + "</p>", 60 * 1024), true},
        {"text-lines-1MiB", "text/plain", repeatTo({}, line, MiB), true},
        {"text-one-line-64KiB", "text/plain", QByteArray(64 * 1024, 'x'), true},
        // The peer takes about three minutes over this one.
        {"text-one-line-1MiB", "text/plain", QByteArray(MiB, 'x'), false},
        {"text-endless", "text/plain", QByteArray(), false},
    };
}

// Serves one body to every request, from a thread of its own; an empty body is
// sent without end.
class Server final : public QObject
{
public:
    explicit Server(const Case &c) : c_(c) {}
    quint16 listen()
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                server_ = new QTcpServer(this);
                server_->listen(QHostAddress::LocalHost, 0);
                connect(server_, &QTcpServer::newConnection, this, [this] {
                    while (QTcpSocket *s = server_->nextPendingConnection())
                        serve(s);
                });
            },
            Qt::BlockingQueuedConnection);
        return server_->serverPort();
    }

private:
    void serve(QTcpSocket *s)
    {
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
            if (!s->readAll().contains("\r\n\r\n") || s->property("answered").toBool())
                return;
            s->setProperty("answered", true);
            QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + QByteArray(c_.type) + "\r\nConnection: close\r\n";
            if (!c_.body.isEmpty())
                head += "Content-Length: " + QByteArray::number(c_.body.size()) + "\r\n";
            s->write(head + "\r\n");
            if (!c_.body.isEmpty()) {
                s->write(c_.body);
                s->disconnectFromHost();
                return;
            }
            const QByteArray piece(64 * 1024, 'e');
            const auto more = [s, piece] {
                while (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 1024 * 1024)
                    s->write(piece);
            };
            connect(s, &QTcpSocket::bytesWritten, s, more);
            more();
        });
    }

    const Case &c_;
    QTcpServer *server_ = nullptr;
};

// Runs `start`, then the event loop until `done`, and returns the largest gap
// between ticks of a 1 ms timer meanwhile, and the whole time.
std::pair<qint64, qint64> stall(const std::function<void()> &start, const std::function<bool()> &done)
{
    qint64 worst = 0;
    QElapsedTimer gap;
    QElapsedTimer whole;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QEventLoop loop;
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        worst = std::max(worst, gap.restart());
        if (done())
            loop.quit();
    });
    whole.start();
    gap.start();
    probe.start();
    start();
    worst = std::max(worst, gap.restart());
    if (!done())
        loop.exec();
    return {worst, whole.elapsed()};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList only = app.arguments().mid(1);
    std::printf("%-28s %9s | %14s %10s | %14s %10s\n", "case", "bytes", "viewer stall", "whole", "peer stall", "whole");
    for (const Case &c : cases()) {
        if (!only.isEmpty() && !only.contains(QLatin1StringView(c.name)))
            continue;
        QThread thread;
        Server server(c);
        server.moveToThread(&thread);
        thread.start();
        const quint16 port = server.listen();

        TWebBrowser browser;
        browser.resize(389 - 8, 237 - 28); // the "Parar" page's size
        browser.show();
        QCoreApplication::processEvents();
        bool completed = false;
        QObject::connect(&browser, &TWebBrowser::OnDocumentComplete, &browser, [&] { completed = true; });
        QUrl address(QStringLiteral("http://localhost/page"));
        address.setPort(port);
        // Waits for the answer first, so that what is measured is the taking
        // and the showing, not the loopback transfer alone.
        const auto [viewerStall, viewerWhole] = stall([&] { browser.Navigate(address); },
                                                      [&] { return completed && !browser.isFilling(); });

        QString peerStall = QStringLiteral("-");
        QString peerWhole = QStringLiteral("-");
        if (c.peer) {
            QTextBrowser peer;
            peer.resize(389 - 8, 237 - 28);
            peer.show();
            QCoreApplication::processEvents();
            const QString text = QString::fromUtf8(c.body);
            bool set = false;
            const auto [s, w] = stall(
                [&] {
                    if (QByteArray(c.type).contains("html"))
                        peer.setHtml(text);
                    else
                        peer.setPlainText(text);
                    set = true;
                },
                [&] { return set; });
            peerStall = QString::number(s) + QStringLiteral(" ms");
            peerWhole = QString::number(w) + QStringLiteral(" ms");
        }
        std::printf("%-28s %9lld | %11lld ms %7lld ms | %14s %10s\n", c.name, (long long)c.body.size(),
                    (long long)viewerStall, (long long)viewerWhole, qPrintable(peerStall), qPrintable(peerWhole));
        std::fflush(stdout);
        thread.quit();
        thread.wait();
    }
    return 0;
}
