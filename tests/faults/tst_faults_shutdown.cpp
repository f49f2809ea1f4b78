// The shutdown request against servers that misbehave: one that accepts the
// connection and never answers, one that dribbles its answer a byte at a time,
// one whose answer never ends, one whose headers never end; and against another
// program listening beside the server. The window goes on handling the
// operator's clicks, what the program holds stays bounded, the credentials go
// only to the server, and it still ends, with exit code 0, on "Fechar".
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include "platform/web_browser/web_browser.h"
#include "tests/common/http_recorder.h"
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
    void manyPressesAgainstADribblingServer();
    void answerWithoutEnd();
    void headersWithoutEnd();
    void onlyTheServerIsAsked_data();
    void onlyTheServerIsAsked();

private:
    // The program, started over settings whose HTTP port is `port`, with a
    // quiet server of its own launched; false if that did not come about.
    bool startWithServer(faults::ProgramRun &program, const QTemporaryDir &tmp, int port);

    TraySession session;
};

namespace {

// Threads and open files of a running process.
int entries(qint64 pid, const char *what)
{
    return int(QDir(u"/proc/%1/%2"_qs.arg(pid).arg(QLatin1StringView(what)))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                   .size());
}

// A line of /proc/<pid>/status in kB, such as VmHWM (the peak resident size).
qint64 statusKb(qint64 pid, const QByteArray &key)
{
    QFile f(u"/proc/%1/status"_qs.arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(QByteArray(key + ':')))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Tells the launched quiet server to end when the test does.
struct StopServer
{
    QString exitFile;
    ~StopServer() { QFile(exitFile).open(QIODevice::WriteOnly); }
};

} // namespace

bool tst_faults_shutdown::startWithServer(faults::ProgramRun &program, const QTemporaryDir &tmp, int port)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty() ||
        !faults::writeSettings(tmp.filePath(QStringLiteral("config")),
                               QStringLiteral(QUINTREL_FIXTURES "/faults/child.py"), python, QString::number(port)))
        return false;
    QProcessEnvironment env;
    env.insert(QStringLiteral("FAULT_MODE"), QStringLiteral("server"));
    env.insert(QStringLiteral("FAULT_TICK"), QStringLiteral("0.2"));
    env.insert(QStringLiteral("FAULT_PID_FILE"), tmp.filePath(QStringLiteral("server.pid")));
    env.insert(QStringLiteral("FAULT_TICK_FILE"), tmp.filePath(QStringLiteral("server.ticks")));
    env.insert(QStringLiteral("FAULT_EXIT_FILE"), tmp.filePath(QStringLiteral("exit")));
    if (!program.start(tmp.path(), env))
        return false;
    program.clickIniciar();
    return QTest::qWaitFor([&] { return QFile::exists(tmp.filePath(QStringLiteral("server.pid"))); }, 30000);
}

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
    struct StopServer
    {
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

// "Parar" pressed again and again while the server dribbles: every press sends
// its request, yet the threads and open files of the program stay bounded (a
// network manager and thread per request made them grow with every press),
// and "Fechar" still ends it.
void tst_faults_shutdown::manyPressesAgainstADribblingServer()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    HttpRecorder server;
    HttpRecorder::Options options;
    options.mode = QStringLiteral("trickle");
    options.interval = 0.5;
    QString why;
    QVERIFY2(server.start(options, &why), qPrintable(why));
    StopServer stop{tmp.filePath(QStringLiteral("exit"))};
    faults::ProgramRun program(session);
    QVERIFY(startWithServer(program, tmp, server.port()));
    const qint64 pid = program.process.processId();

    program.click(123 + 37, 268 + 12);
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 30000);
    const int threads = entries(pid, "task");
    const int files = entries(pid, "fd");
    const int presses = 40;
    for (int i = 2; i <= presses; ++i) {
        program.click(123 + 37, 268 + 12);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), i, 30000);
    }
    // Those given up are closed; the newest stay open, each its own connection.
    QTRY_COMPARE_WITH_TIMEOUT(server.closed().size(), presses - TWebBrowser::kMaxInFlight, 30000);
    const int moreThreads = entries(pid, "task") - threads;
    const int moreFiles = entries(pid, "fd") - files;
    qInfo("after %d presses: %+d threads, %+d open files", presses, moreThreads, moreFiles);
    QVERIFY2(moreThreads <= TWebBrowser::kMaxInFlight + 4, qPrintable(QString::number(moreThreads)));
    QVERIFY2(moreFiles <= TWebBrowser::kMaxInFlight + 4, qPrintable(QString::number(moreFiles)));

    program.clickFechar();
    QTRY_VERIFY_WITH_TIMEOUT(program.process.state() == QProcess::NotRunning, 30000);
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
}

// An answer without end: the program reads at most its bound, ends the
// transfer itself, and stays small.
void tst_faults_shutdown::answerWithoutEnd()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    HttpRecorder server;
    HttpRecorder::Options options;
    options.mode = QStringLiteral("endless");
    QString why;
    QVERIFY2(server.start(options, &why), qPrintable(why));
    StopServer stop{tmp.filePath(QStringLiteral("exit"))};
    faults::ProgramRun program(session);
    QVERIFY(startWithServer(program, tmp, server.port()));
    const qint64 pid = program.process.processId();

    program.click(123 + 37, 268 + 12);
    QTRY_COMPARE_WITH_TIMEOUT(server.closed().size(), 1, 60000);
    const qint64 sent = server.closed()[0][u"sent"].toInteger();
    const qint64 peak = statusKb(pid, "VmHWM");
    qInfo("sent before the program closed: %lld bytes; peak resident size: %lld kB", sent, peak);
    // What the server got out before the end: the bound and the socket buffers.
    QVERIFY2(sent < 64 * 1024 * 1024, qPrintable(QString::number(sent)));

    program.clickFechar();
    QTRY_VERIFY_WITH_TIMEOUT(program.process.state() == QProcess::NotRunning, 30000);
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
}

// "Parar" against a server whose headers never end, three runs over: each
// connection is closed at the head's bound, long before the deadline, the
// program moves to Stopped, and it stays small.
void tst_faults_shutdown::headersWithoutEnd()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    HttpRecorder server;
    HttpRecorder::Options options;
    options.mode = QStringLiteral("headers");
    options.interval = 0;
    QString why;
    QVERIFY2(server.start(options, &why), qPrintable(why));
    StopServer stop{tmp.filePath(QStringLiteral("exit"))};
    faults::ProgramRun program(session);
    QVERIFY(startWithServer(program, tmp, server.port()));
    const qint64 pid = program.process.processId();
    const qint64 before = statusKb(pid, "VmHWM");

    const QString pidFile = tmp.filePath(QStringLiteral("server.pid"));
    const int presses = 3;
    for (int i = 1; i <= presses; ++i) {
        if (i > 1) { // the page has come, and "Parar" is off until "Iniciar" again
            QVERIFY(QFile::remove(pidFile));
            program.clickIniciar();
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 30000);
        }
        program.click(123 + 37, 268 + 12);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), i, 30000);
        // Within the deadline (30 s), which would close it too.
        QTRY_COMPARE_WITH_TIMEOUT(server.closed().size(), i, 20000);
    }
    qint64 sent = 0;
    for (const QJsonObject &c : server.closed())
        sent = qMax(sent, c[u"sent"].toInteger());
    const qint64 peak = statusKb(pid, "VmHWM");
    qInfo("%d presses: at most %lld bytes sent on a connection; peak resident size %lld kB, %+lld kB", presses, sent,
          peak, peak - before);
    // What the server got out before the end: the bound and the socket buffers.
    QVERIFY2(sent < 16 * 1024 * 1024, qPrintable(QString::number(sent)));
    QVERIFY2(peak - before < 64 * 1024, qPrintable(QString::number(peak - before)));

    program.clickFechar();
    QTRY_VERIFY_WITH_TIMEOUT(program.process.state() == QProcess::NotRunning, 30000);
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
}

void tst_faults_shutdown::onlyTheServerIsAsked_data()
{
    QTest::addColumn<QString>("serverAt");
    QTest::addColumn<bool>("listenerOnIpv6"); // another program on [::1] at the same port
    QTest::newRow("a listener on [::1], the server on 127.0.0.1") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("the server on [::1] only") << QStringLiteral("::1") << false;
}

// "Parar", "Fechar" and the ending each ask the server where it listens (127.0.0.1,
// else ::1), and a program listening on [::1] beside it is never asked.
void tst_faults_shutdown::onlyTheServerIsAsked()
{
    QFETCH(QString, serverAt);
    QFETCH(bool, listenerOnIpv6);
    if (const QString off = HttpRecorder::ipv6LoopbackOff(); !off.isEmpty())
        QSKIP(qPrintable(off));
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    HttpRecorder server;
    HttpRecorder::Options options = HttpRecorder::expecting(QStringLiteral("admin"), QStringLiteral("secret"));
    options.address = serverAt;
    QString why;
    QVERIFY2(server.start(options, &why), qPrintable(why));
    HttpRecorder listener;
    if (listenerOnIpv6) {
        HttpRecorder::Options other;
        other.address = QStringLiteral("::1");
        other.port = server.port();
        QVERIFY2(listener.start(other, &why), qPrintable(why));
    }
    StopServer stop{tmp.filePath(QStringLiteral("exit"))};
    faults::ProgramRun program(session);
    QVERIFY(startWithServer(program, tmp, server.port()));

    program.click(123 + 37, 268 + 12);
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 30000);
    program.clickFechar();
    QTRY_VERIFY_WITH_TIMEOUT(program.process.state() == QProcess::NotRunning, 30000);
    QCOMPARE(program.process.exitCode(), 0);
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 3); // "Parar", "Fechar", the ending
    for (const QJsonObject &r : requests)
        QVERIFY(r[u"credentials_ok"].toBool());
    QCOMPARE(listener.requests().size(), 0);
    QCOMPARE(listener.closed().size(), 0);
}

QTEST_MAIN(tst_faults_shutdown)
#include "tst_faults_shutdown.moc"
