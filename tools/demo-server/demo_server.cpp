#include "demo_server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace demo_server {

namespace {

constexpr QStringView kShutdownPath = u"/Control_Panel/manage_shutdown";
// A request head larger than this is no request of a browser's.
constexpr qint64 kMaxHead = 64 * 1024;
// How long the shutdown waits for the client to close the connection.
constexpr std::chrono::seconds kClientPatience{5};

bool outputGone = false;

QString now() { return QDateTime::currentDateTime().toString(u"HH:mm:ss"); }

// "-" switches the service off; anything else must be a port number.
bool parsePort(const QString &option, const QString &value, std::optional<quint16> &port, QString &error)
{
    if (value == u"-") {
        port.reset();
        return true;
    }
    bool ok = false;
    const uint number = value.toUInt(&ok);
    const bool digits = !value.isEmpty() &&
                        std::all_of(value.begin(), value.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!ok || !digits || number > 65535) {
        error = QStringLiteral("invalid port for %1: '%2'").arg(option, value);
        return false;
    }
    port = quint16(number);
    return true;
}

// The options that take a value.
const QStringList kWithValue = {QStringLiteral("-L"), QStringLiteral("-w"),     QStringLiteral("-f"),
                                QStringLiteral("-W"), QStringLiteral("--user"), QStringLiteral("--password")};

// Sets the option of kWithValue to `value`; false with `error` set when the value is wrong.
bool setOption(Options &o, const QString &option, const QString &value, QStringList &given, QString &error)
{
    if (option == u"-L")
        o.locale = value;
    else if (option == u"--user")
        o.user = value;
    else if (option == u"--password")
        o.password = value;
    else {
        std::optional<quint16> &port = option == u"-w" ? o.http : option == u"-f" ? o.ftp : o.webdav;
        given << option;
        return parsePort(option, value, port, error);
    }
    return true;
}

const QString kPage = QStringLiteral(
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title></head>\n"
    "<body><h1>%1</h1><p>%2</p>\n"
    "<p><small>Quintrel demo server %3 &ndash; a demonstration stand-in, not a Zope server.</small></p>\n"
    "</body></html>\n");

QByteArray page(const QString &title, const QString &text)
{
    return kPage.arg(title.toHtmlEscaped(), text, QStringLiteral(QUINTREL_VERSION)).toUtf8();
}

struct Answer
{
    int status = 200;
    QByteArray reason = "OK";
    QByteArray body;
    QByteArray extraHeaders;
};

// The Basic credentials of the head, as "user:password" in UTF-8; empty when none.
QByteArray credentials(const QByteArray &head)
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "authorization")
            continue;
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!value.startsWith("Basic "))
            return {};
        const auto decoded = QByteArray::fromBase64Encoding(value.mid(6).trimmed(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? decoded.decoded : QByteArray();
    }
    return {};
}

bool sameCredentials(const QByteArray &given, const Options &o)
{
    const qsizetype colon = given.indexOf(':');
    return colon >= 0 && given.left(colon) == o.user.toUtf8() && given.mid(colon + 1) == o.password.toUtf8();
}

Answer answer(int status, const QByteArray &reason, const QString &title, const QString &text,
              const QByteArray &extraHeaders = {})
{
    return {status, reason, page(title, text), extraHeaders};
}

// The pages, as the Python demo serves them.
Answer pageFor(const QString &path, bool authorised)
{
    if (path == kShutdownPath && !authorised)
        return answer(401, "Unauthorized", QStringLiteral("Unauthorized"),
                      QStringLiteral("You are not authorised to shut this server down."),
                      "WWW-Authenticate: Basic realm=\"Quintrel demo\"\r\n");
    if (path == kShutdownPath)
        return answer(200, "OK", QStringLiteral("Shutdown"),
                      QStringLiteral("Shutdown in progress. The demo server stops now."));
    if (path == u"/" || path == u"/index_html")
        return answer(200, "OK", QStringLiteral("Quintrel demo server"),
                      QStringLiteral("This server only shows Quintrel's cycle: start it with &laquo;Iniciar&raquo;, "
                                     "watch its lines under &laquo;Log/Erros&raquo;, stop it with "
                                     "&laquo;Parar&raquo;."));
    return answer(404, "Not Found", QStringLiteral("Not Found"),
                  QStringLiteral("The demo server has nothing at %1.").arg(path.toHtmlEscaped()));
}

QByteArray response(const Answer &a, bool withBody)
{
    return "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + a.reason +
           "\r\nServer: QuintrelDemo/" QUINTREL_VERSION
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(a.body.size()) + "\r\n" + a.extraHeaders + "Connection: close\r\n\r\n" +
           (withBody ? a.body : QByteArray());
}

} // namespace

Parsed parse(const QStringList &args, const QString &user, const QString &password)
{
    Parsed p;
    Options &o = p.options;
    o.user = user;
    o.password = password;
    QStringList given;
    // The interpreter's script, when the first argument is no option: taken, not run.
    qsizetype i = !args.isEmpty() && !args[0].startsWith(u'-') ? 1 : 0;
    bool exclusive = false;
    while (i < args.size()) {
        const QString &arg = args[i++];
        if (arg == u"-D") {
            o.debug = true;
        } else if (arg == u"-X") {
            exclusive = true;
        } else if (arg == u"-h" || arg == u"--help") {
            p.help = true;
            return p;
        } else if (!kWithValue.contains(arg)) {
            p.error = QStringLiteral("unknown option '%1'").arg(arg);
            return p;
        } else if (i >= args.size()) {
            p.error = QStringLiteral("option %1 needs a value").arg(arg);
            return p;
        } else if (!setOption(o, arg, args[i++], given, p.error)) {
            return p;
        }
    }
    // Only the services given by -w, -f and -W.
    if (exclusive) {
        if (!given.contains(QStringLiteral("-w")))
            o.http.reset();
        if (!given.contains(QStringLiteral("-f")))
            o.ftp.reset();
        if (!given.contains(QStringLiteral("-W")))
            o.webdav.reset();
    }
    return p;
}

QString usage()
{
    return QStringLiteral("Quintrel demo server: a small stand-in, NOT a Zope server.\n\n"
                          "Quintrel runs it in the place of the Python interpreter, with the z2.py path first\n"
                          "(taken and ignored) and z2.py's options after it. It prints console lines the way an\n"
                          "application server in debug mode does, serves a small page on the HTTP port and ends\n"
                          "when it is asked for /Control_Panel/manage_shutdown with the right Basic credentials.\n"
                          "Loopback only.\n\n"
                          "Options (as z2.py):\n"
                          "  -D            debug mode: one console line for every request served\n"
                          "  -L LOCALE     locale name, announced only\n"
                          "  -X            no services besides the ones given with -w, -f, -W\n"
                          "  -w PORT       HTTP port (\"-\" switches the service off)\n"
                          "  -f PORT       FTP port (\"-\" off; the demo only answers with a notice)\n"
                          "  -W PORT       WebDAV port (\"-\" off; served like the HTTP port)\n"
                          "A port of 0 takes any free port; the start-up lines tell which one.\n\n"
                          "Demo options:\n"
                          "  --user NAME       administrator user name (else %QUINTREL_DEMO_USER%, else \"admin\")\n"
                          "  --password TEXT   administrator password (else %QUINTREL_DEMO_PASSWORD%, else \"demo\")\n"
                          "  --demo-config     store the demo configuration for Quintrel, where no settings are\n"
                          "                    stored yet: this program as the interpreter, three free ports,\n"
                          "                    the administrator and the password sealed; then end\n");
}

void say(const QString &text)
{
    if (outputGone)
        return;
    const QByteArray line = text.toUtf8() + '\n';
    if (std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout) != std::size_t(line.size()) ||
        std::fflush(stdout) != 0)
        outputGone = true;
}

void log(const char *level, const QString &text) { say(now() + u' ' + QLatin1String(level) + u' ' + text); }

DemoServer::DemoServer(Options options, QObject *parent) : QObject(parent), options_(std::move(options)) {}

DemoServer::~DemoServer() = default;

bool DemoServer::start()
{
    const Options &o = options_;
    say(QStringLiteral("------"));
    log("INFO", QStringLiteral("Quintrel demo server " QUINTREL_VERSION));
    log("INFO", QStringLiteral("(a demonstration stand-in, NOT Zope)"));
    log("INFO", QStringLiteral("Windows program, process %1").arg(QCoreApplication::applicationPid()));
    if (o.debug)
        log("INFO", QStringLiteral("Debug mode: a line per request"));
    if (!o.locale.isEmpty())
        log("INFO", QStringLiteral("Locale '%1'").arg(o.locale));
    const struct
    {
        const char *name;
        std::optional<quint16> port;
        const char *what;
    } services[] = {{"HTTP", o.http, "server"}, {"FTP", o.ftp, "notice"}, {"WebDAV", o.webdav, "server"}};
    for (const auto &s : services) {
        if (!s.port) {
            log("INFO", QStringLiteral("%1 service switched off").arg(QLatin1String(s.name)));
            continue;
        }
        const std::optional<quint16> port = listen(s.name, *s.port);
        if (!port)
            return false;
        log("INFO", QStringLiteral("%1 %2 on %3 port %4")
                        .arg(QLatin1String(s.name), QLatin1String(s.what), QLatin1String(kHost))
                        .arg(*port));
    }
    log("INFO", QStringLiteral("Administrator '%1'").arg(o.user));
    log("INFO", QStringLiteral("Ready to handle requests"));
    return true;
}

std::optional<quint16> DemoServer::listen(const char *service, quint16 port)
{
    auto *listener = new QTcpServer(this);
    if (!listener->listen(QHostAddress(QLatin1String(kHost)), port)) {
        log("ERROR", QStringLiteral("cannot listen on %1 port %2 on %3: %4")
                         .arg(QLatin1String(service))
                         .arg(port)
                         .arg(QLatin1String(kHost), listener->errorString()));
        return std::nullopt;
    }
    listeners_.push_back(listener);
    const QString name = QLatin1String(service);
    connect(listener, &QTcpServer::newConnection, this, [this, listener, name] { accept(listener, name); });
    return listener->serverPort();
}

void DemoServer::accept(QTcpServer *listener, const QString &service)
{
    while (QTcpSocket *socket = listener->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (service == u"FTP") {
            if (options_.debug)
                say(now() + u" FTP " + socket->peerAddress().toString() + u" connection, answered with a notice");
            socket->write("220 Quintrel demo server: no FTP service here.\r\n421 Closing connection.\r\n");
            socket->disconnectFromHost();
            continue;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, service] { readRequest(socket, service); });
    }
}

// The head is read whole before it is answered; the data stay in the socket
// until then.
void DemoServer::readRequest(QTcpSocket *socket, const QString &service)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    const QByteArray seen = socket->peek(kMaxHead + 1);
    qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0)
        end = seen.indexOf("\n\n");
    if (end < 0 && seen.size() <= kMaxHead)
        return;
    // One request a connection: what comes after it is not read.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    answerRequest(socket, service, end < 0 ? QByteArray() : socket->read(end));
}

void DemoServer::answerRequest(QTcpSocket *socket, const QString &service, const QByteArray &head)
{
    const QByteArray requestLine = head.split('\n').constFirst().trimmed();
    const QList<QByteArray> words = requestLine.split(' ');
    const QByteArray method = words.value(0);
    Answer a;
    bool shutdown = false;
    if (words.size() != 3 || !words[2].startsWith("HTTP/")) {
        a = answer(400, "Bad Request", QStringLiteral("Bad Request"), QStringLiteral("That is no HTTP request."));
    } else if (method != "GET" && method != "HEAD" && method != "POST") {
        a = answer(501, "Not Implemented", QStringLiteral("Not Implemented"),
                   QStringLiteral("The demo server answers GET, HEAD and POST only."));
    } else {
        const QString path = QString::fromLatin1(words[1].split('?').constFirst());
        const bool authorised = sameCredentials(credentials(head), options_);
        a = pageFor(path, authorised);
        shutdown = path == kShutdownPath && authorised;
    }
    if (options_.debug)
        say(now() + u' ' + service + u' ' + socket->peerAddress().toString() + u" \"" +
            QString::fromLatin1(requestLine) + u"\" " + QString::number(a.status));
    socket->write(response(a, method != "HEAD"));
    if (!shutdown) {
        socket->disconnectFromHost();
        return;
    }
    stop(QStringLiteral("asked by '%1'").arg(options_.user));
    // Ended once the client has read the answer and let the connection go (a
    // browser does so at once; one that holds on is given kClientPatience), so
    // that the last line comes after the page, and the window shows the run with it.
    connect(socket, &QTcpSocket::disconnected, this, &DemoServer::finish);
    QTimer::singleShot(kClientPatience, this, &DemoServer::finish);
}

void DemoServer::stop(const QString &reason)
{
    if (std::exchange(stopping_, true))
        return;
    log("INFO", QStringLiteral("Shutting down: %1").arg(reason));
    for (QTcpServer *listener : listeners_)
        listener->close();
}

void DemoServer::finish()
{
    if (std::exchange(finished_, true))
        return;
    log("INFO", QStringLiteral("Shutdown complete"));
    Q_EMIT stopped();
}

} // namespace demo_server
