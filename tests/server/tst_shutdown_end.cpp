// The program's end, run as the real binary on an X session of its own: the
// requests of "Fechar" and of the close box reach the server before the process
// ends, the exit code is 0, and nothing the program prints or writes shows the
// password.
#include <QApplication>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "settings/settings_io.h"
#include "tests/common/http_recorder.h"
#include "tests/common/tray_session.h"

class TestShutdownEnd final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ending_data();
    void ending();
};

void TestShutdownEnd::ending_data()
{
    QTest::addColumn<bool>("fechar");    // else the close box
    QTest::addColumn<QString>("server"); // answer, silent (takes the request, never answers), none
    QTest::addColumn<int>("requests");
    QTest::newRow("Fechar, server answers") << true << u"answer"_qs << 2;
    QTest::newRow("Fechar, server never answers") << true << u"silent"_qs << 2;
    QTest::newRow("Fechar, nothing listening") << true << u"none"_qs << 0;
    QTest::newRow("close box, server answers") << false << u"answer"_qs << 1;
    QTest::newRow("close box, server never answers") << false << u"silent"_qs << 1;
    QTest::newRow("close box, nothing listening") << false << u"none"_qs << 0;
}

void TestShutdownEnd::ending()
{
    QFETCH(bool, fechar);
    QFETCH(QString, server);
    QFETCH(int, requests);
    const QString user = u"zope-admin"_qs;
    const QString password = u"Kx4-fim-senha-ç"_qs;

    HttpRecorder recorder;
    int port = HttpRecorder::freePort();
    if (server != u"none") {
        HttpRecorder::Options options = HttpRecorder::expecting(user, password);
        options.mode = server;
        QString why;
        QVERIFY2(recorder.start(options, &why), qPrintable(why));
        port = recorder.port();
    }

    // The settings store of this run, written as "Salvar Configurações" would.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString config = home.filePath(u"config"_qs);
    const QString state = home.filePath(u"state"_qs);
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    {
        QLineEdit e1(user), e2, e3, e4(QString::number(port)), e5(u"-"_qs), e6(u"-"_qs), e7(password);
        settings_io::save({&e1, &e2, &e3, &e4, &e5, &e6, &e7});
    }
    qputenv("XDG_CONFIG_HOME", savedConfig);
    QVERIFY(QDirIterator(config, QDir::Files, QDirIterator::Subdirectories).hasNext());

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_qs, traySession->display());
    env.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
    env.insert(u"XDG_CONFIG_HOME"_qs, config);
    env.insert(u"XDG_STATE_HOME"_qs, state);
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUINTREL_BINARY_DIR "/quintrel"), {});
    QVERIFY(program.waitForStarted(10000));

    // The main window, activated: its first activation loads the store.
    QString window;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     window = QString::fromLatin1(traySession->xdotool({u"search"_qs, u"--onlyvisible"_qs, u"--pid"_qs,
                                                                        QString::number(program.processId()),
                                                                        u"--name"_qs, u"^Quintrel$"_qs}))
                                  .section(u'\n', 0, 0)
                                  .trimmed();
                     return !window.isEmpty();
                 },
                 60000),
             "the main window did not show");
    traySession->xdotool({u"windowactivate"_qs, u"--sync"_qs, window});

    if (fechar) {
        // The middle of "Fechar" (Button8 at 273,268, 75 x 25 in the window).
        traySession->xdotool({u"mousemove"_qs, u"--window"_qs, window, u"310"_qs, u"280"_qs});
        traySession->xdotool({u"click"_qs, u"1"_qs});
    } else {
        traySession->run(u"wmctrl"_qs, {u"-i"_qs, u"-c"_qs, window});
    }

    QVERIFY2(program.waitForFinished(30000), "the program did not end");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // Both (or the one) received before the process ended, with the stored credentials.
    const auto received = recorder.requests();
    QCOMPARE(int(received.size()), requests);
    for (const QJsonObject &r : received) {
        QCOMPARE(r[u"path"].toString(), u"/Control_Panel/manage_shutdown"_qs);
        QVERIFY(r[u"credentials_ok"].toBool());
    }

    const QByteArray printed = program.readAllStandardOutput() + program.readAllStandardError();
    QVERIFY2(!printed.contains(password.toUtf8()), printed.constData());
    QVERIFY(!printed.contains(QUrl::toPercentEncoding(password)));
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        QVERIFY2(!data.contains(password.toUtf8()), qPrintable(f.fileName()));
        QVERIFY2(!data.contains(QUrl::toPercentEncoding(password)), qPrintable(f.fileName()));
    }
}

TRAY_TEST_MAIN(TestShutdownEnd, false)
#include "tst_shutdown_end.moc"
