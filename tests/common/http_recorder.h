// Test helper: runs the HTTP recorder (tests/fixtures/http_recorder.cpp) on a
// free loopback port and reads back the requests it recorded. A test that
// uses it names http_recorder in quintrel_test_uses() (tests/fixtures/fixtures.cmake).
#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

class HttpRecorder final
{
public:
    struct Options
    {
        QString user;
        QString password;
        QString mode = QStringLiteral("answer");
        QString location;
        int hold = 0;
        int port = 0;
        QString address = QStringLiteral("127.0.0.1"); // where it listens
        double interval = 1.0; // trickle: seconds between bytes; headers: between lines (0: flood)
        QString bodyFile;      // page: the body
        QString type = QStringLiteral("text/html");
    };

    // A server that takes these credentials.
    static Options expecting(const QString &user, const QString &password)
    {
        Options o;
        o.user = user;
        o.password = password;
        return o;
    }

    HttpRecorder() = default;
    HttpRecorder(const HttpRecorder &) = delete;
    HttpRecorder &operator=(const HttpRecorder &) = delete;
    ~HttpRecorder() { stop(); }

    // Starts the server and waits until it listens; false (with the reason) if it did not.
    bool start(const Options &options, QString *why)
    {
        recordPath_ = dir_.filePath(QStringLiteral("requests.jsonl"));
        QStringList args{
            QStringLiteral("--record"), recordPath_,  QStringLiteral("--port"), QString::number(options.port),
            QStringLiteral("--mode"),   options.mode, QStringLiteral("--hold"), QString::number(options.hold)};
        // "--opt=value" keeps a value that starts with "-" a value.
        args << u"--user=" + options.user << u"--password=" + options.password;
        if (!options.location.isEmpty())
            args << u"--location=" + options.location;
        if (!options.bodyFile.isEmpty())
            args << u"--body-file=" + options.bodyFile;
        args << u"--interval=" + QString::number(options.interval) << u"--type=" + options.type
             << u"--address=" + options.address;
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        const QString program = QStringLiteral(QUINTREL_HTTP_RECORDER);
        process_.start(program, args);
        if (!process_.waitForStarted(10000)) {
            *why = program + u" did not start: "_qs + process_.errorString();
            return false;
        }
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(20000)) {
                *why = u"the recorder did not report its port: "_qs +
                       QString::fromUtf8(process_.readAllStandardError());
                return false;
            }
        }
        const QByteArray line = process_.readLine().trimmed();
        if (!line.startsWith("listening ")) {
            *why = u"unexpected first line: "_qs + QString::fromUtf8(line);
            return false;
        }
        port_ = line.mid(10).toInt();
        return port_ > 0;
    }

    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    int port() const { return port_; }

    QList<QJsonObject> requests() const { return records(recordPath_); }
    // Connections that have ended, with the body bytes sent on each.
    QList<QJsonObject> closed() const { return records(recordPath_ + QStringLiteral(".closed")); }
    // A file in the recorder's folder (for a page body).
    QString filePath(const QString &name) const { return dir_.filePath(name); }

    // A port on loopback that nothing listens on (taken and let go again).
    static int freePort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        return probe.serverPort();
    }

    // Why nothing can listen on the IPv6 loopback address here, or nothing
    // when something can.
    static QString ipv6LoopbackOff()
    {
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHostIPv6, 0))
            return {};
        return u"nothing can listen on [::1] here (IPv6 loopback off?): "_qs + probe.errorString();
    }

private:
    static QList<QJsonObject> records(const QString &path)
    {
        QList<QJsonObject> result;
        if (path.isEmpty() || path.startsWith(u'.')) // never started
            return result;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return result;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            if (line.endsWith('\n')) // a line still being written is left for later
                result.append(QJsonDocument::fromJson(line).object());
        }
        return result;
    }

    QTemporaryDir dir_;
    QProcess process_;
    QString recordPath_;
    int port_ = 0;
};
