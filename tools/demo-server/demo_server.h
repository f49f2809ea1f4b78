// The demo server of the Windows build, quintrel-demo-server.exe: the Python
// demo server's options, console lines and pages (quintrel-demo-server.py), for
// a system without Python. It is a demonstration stand-in, NOT a Zope server.
// Quintrel runs it as the interpreter: quintrel-demo-server.exe <z2.py> <options>.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace demo_server {

// Loopback only, never another address.
inline constexpr char kHost[] = "127.0.0.1";

struct Options
{
    bool debug = false;
    QString locale;
    std::optional<quint16> http = 8080, ftp = 8021, webdav; // nullopt: switched off
    QString user, password;
};

struct Parsed
{
    Options options;
    QString error; // a usage error, in a few words
    bool help = false;
};

// The arguments after the program's name, as z2.py takes them, with the demo's
// own --user and --password; the credentials default to `user` and `password`.
Parsed parse(const QStringList &args, const QString &user, const QString &password);

// What --help prints.
QString usage();

// One console line, at once: Quintrel shows it as it comes. Once the reader
// has gone, the lines go nowhere and the server runs on.
void say(const QString &text);
// A line with the time and its level, as the server's log lines are.
void log(const char *level, const QString &text);

// The HTTP and WebDAV ports serve the pages, the FTP port a notice; the
// shutdown page, asked for with the administrator's Basic credentials, ends it.
class DemoServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DemoServer)

public:
    explicit DemoServer(Options options, QObject *parent = nullptr);
    ~DemoServer() override;

    // Says the start-up lines and listens; false (the reason said) when a port
    // cannot be had.
    bool start();

Q_SIGNALS:
    // After the last line, once the shutdown was answered.
    void stopped();

private:
    std::optional<quint16> listen(const char *service, quint16 port);
    void accept(QTcpServer *listener, const QString &service);
    void readRequest(QTcpSocket *socket, const QString &service);
    void answerRequest(QTcpSocket *socket, const QString &service, const QByteArray &head);
    void stop(const QString &reason);
    void finish();

    Options options_;
    std::vector<QTcpServer *> listeners_;
    bool stopping_ = false;
    bool finished_ = false;
};

} // namespace demo_server
