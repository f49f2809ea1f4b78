// The shutdown request against a server that accepts the connection and never
// answers: the window goes on handling the operator's clicks while the request
// hangs, and the program still ends, with exit code 0, on "Fechar".
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include "tests/faults/program_run.h"

namespace {

// Accepts every connection on loopback, reads what comes, answers nothing.
class SilentServer final : public QObject
{
public:
    SilentServer()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                auto received = std::make_shared<QByteArray>();
                requests.push_back(received);
                connect(s, &QTcpSocket::readyRead, s, [s, received] { *received += s->readAll(); });
            }
        });
    }
    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }
    // Connections that have brought a shutdown request.
    int shutdownRequests() const
    {
        int n = 0;
        for (const auto &r : requests)
            n += r->startsWith("GET /Control_Panel/manage_shutdown ") ? 1 : 0;
        return n;
    }

    QTcpServer server;
    std::vector<std::shared_ptr<QByteArray>> requests;
};

} // namespace

class tst_faults_shutdown final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(session.start(false)); }
    void silentServer();

private:
    TraySession session;
};

void tst_faults_shutdown::silentServer()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    SilentServer silent;
    QVERIFY(silent.listen());
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY(!python.isEmpty());
    QVERIFY(faults::writeSettings(tmp.filePath(QStringLiteral("config")),
                                  QStringLiteral(QUINTREL_FIXTURES "/faults/child.py"), python,
                                  QString::number(silent.port())));
    // The launched server is a quiet child of ours; the HTTP port is the silent one.
    QProcessEnvironment env;
    env.insert(QStringLiteral("FAULT_MODE"), QStringLiteral("server"));
    env.insert(QStringLiteral("FAULT_TICK"), QStringLiteral("0.2"));
    env.insert(QStringLiteral("FAULT_PID_FILE"), tmp.filePath(QStringLiteral("server.pid")));
    env.insert(QStringLiteral("FAULT_TICK_FILE"), tmp.filePath(QStringLiteral("server.ticks")));
    env.insert(QStringLiteral("FAULT_EXIT_FILE"), tmp.filePath(QStringLiteral("exit")));
    struct StopServer {
        QString exitFile;
        ~StopServer() { QFile(exitFile).open(QIODevice::WriteOnly); }
    } stop{tmp.filePath(QStringLiteral("exit"))};

    faults::ProgramRun program(session);
    QVERIFY(program.start(tmp.path(), env));
    program.clickIniciar();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tmp.filePath(QStringLiteral("server.pid"))), 30000);

    // "Parar": the request goes out and hangs.
    program.click(123 + 37, 268 + 12);
    QTRY_COMPARE_WITH_TIMEOUT(silent.shutdownRequests(), 1, 30000);
    // The window still takes the next click while the first request hangs.
    program.click(123 + 37, 268 + 12);
    QTRY_COMPARE_WITH_TIMEOUT(silent.shutdownRequests(), 2, 30000);
    QCOMPARE(program.process.state(), QProcess::Running);

    // "Fechar": the program ends on its own, bounded, although nothing answers.
    program.clickFechar();
    QTRY_VERIFY_WITH_TIMEOUT(program.process.state() == QProcess::NotRunning, 30000);
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    QVERIFY(silent.shutdownRequests() >= 3);
}

QTEST_MAIN(tst_faults_shutdown)
#include "tst_faults_shutdown.moc"
