// "Iniciar" in the window with the stand-in server: the console in the log
// view, the server state's indicators, and the page-load transition.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/principal.h"
#include "platform/tray_icon/tray_icon.h"
#include "platform/web_browser/web_browser.h"
#include "platform/widgets/image_list.h"
#include "platform/widgets/rich_edit.h"
#include "tests/common/patience.h"
#include "tests/common/standin.h"

namespace {

QImage imageOf(const QIcon &icon, int size)
{
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

QList<QByteArray> linesOf(const TConsoleLinesPtr &lines)
{
    QList<QByteArray> out;
    lines->forEach(0, lines->Count(), [&](qsizetype, QByteArrayView v) { out.append(v.toByteArray()); });
    return out;
}

bool containsLine(const TConsoleLinesPtr &lines, const QByteArray &part)
{
    bool found = false;
    lines->forEach(0, lines->Count(), [&](qsizetype, QByteArrayView v) { found = found || v.contains(part); });
    return found;
}

qint64 readPid(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toLongLong() : 0;
}

void touch(const QString &file)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

const QList<QByteArray> kBanner{"Zope stand-in starting",
                                R"(args: ["-D", "-L", "portuguese", "-X", "-w", "-", "-f", "-", "-W", "-"])",
                                "stderr: aviso",
                                "nul:ab",
                                "bytes:\xe9\xff",
                                "cr only",
                                "after cr",
                                "HTTP off"};

} // namespace

class TestConsole final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void iniciarShowsTheConsoleLive();
    void endsByItselfThenIniciarAgain();
    void wrongZ2Path();
    void missingInterpreter_data();
    void missingInterpreter();
    void pageLoad_data();
    void pageLoad();
    void earlierServerEndsDuringNewLaunch();
    void floodInTheWindow();

private:
    void makeForm();
    void setStandin(const QString &z2 = standin::script());
    bool isStopped() const { return form_->Button6->isEnabled() && !form_->Button7->isEnabled(); }
    bool isRunning() const { return !form_->Button6->isEnabled() && form_->Button7->isEnabled(); }
    bool holdsImage(int index) const
    {
        return imageOf(form_->TrayIcon1->Icon()->Icon(), 16) ==
               form_->ImageList1->Image(index).toImage().convertToFormat(QImage::Format_ARGB32);
    }
    QString file(const char *name) const { return home_->filePath(QString::fromLatin1(name)); }
    // The stand-in of this test writes its pid here, so that cleanup can end it.
    QString pidFile(int n) const { return home_->filePath(QStringLiteral("standin%1.pid").arg(n)); }

    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<TForm1> form_;
    int runs_ = 0;
};

void TestConsole::init()
{
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(file("config")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(file("state")));
    runs_ = 0;
}

void TestConsole::cleanup()
{
    if (form_) {
        form_->destroyWindow();
        form_.reset();
    }
    Form1 = nullptr;
    for (const char *name : {"STANDIN_EXIT", "STANDIN_EXIT_FILE", "STANDIN_START_FILE", "STANDIN_PID_FILE",
                             "STANDIN_TICK", "STANDIN_FLOOD", "STANDIN_NO_BANNER", "STANDIN_CHECK_SCRIPT"})
        qunsetenv(name);
    // End the stand-ins this test started, by their own pid.
    for (int n = 0; n <= runs_; ++n)
        if (const qint64 pid = readPid(pidFile(n)); pid > 0)
            standin::end(pid);
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
    home_.reset();
}

void TestConsole::makeForm()
{
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    form_->show();
    // The first activation loads the settings (from the empty store); the
    // fields are set afterwards, as the operator would.
    QVERIFY(QTest::qWaitForWindowActive(form_.get(), patience::kWait));
    form_->Edit4->setText(QStringLiteral("-"));
    form_->Edit5->setText(QStringLiteral("-"));
    form_->Edit6->setText(QStringLiteral("-"));
}

void TestConsole::setStandin(const QString &z2)
{
    form_->Edit3->setText(standin::interpreter());
    form_->Edit2->setText(z2);
}

void TestConsole::iniciarShowsTheConsoleLive()
{
    makeForm();
    setStandin();
    // Before the first transition the icon object holds the form's stored picture.
    QVERIFY(isStopped());
    QCOMPARE(imageOf(form_->TrayIcon1->Icon()->Icon(), 32),
             imageOf(QIcon(QStringLiteral(":/quintrel/trayicon.ico")), 32));
    qputenv("STANDIN_EXIT_FILE", QFile::encodeName(file("exit")));
    qputenv("STANDIN_PID_FILE", QFile::encodeName(pidFile(0)));

    QTest::mouseClick(form_->Button6, Qt::LeftButton);
    QVERIFY(isRunning());
    QVERIFY(holdsImage(1));
    // While the server runs, the view shows its complete lines, exactly those.
    QTRY_COMPARE(form_->RichEdit1->lineCount(), kBanner.size());
    QCOMPARE(linesOf(form_->DosCommand1->ConsoleLines()), kBanner);
    QVERIFY(isRunning());

    touch(file("exit"));
    QTRY_VERIFY(isStopped());
    QVERIFY(holdsImage(0));
    // Its last lines stay in view: the unended line, completed, and the farewell.
    const QList<QByteArray> all = kBanner + QList<QByteArray>{"without end", "bye"};
    QCOMPARE(linesOf(form_->DosCommand1->ConsoleLines()), all);
    QCOMPARE(form_->RichEdit1->lineCount(), all.size());
}

void TestConsole::endsByItselfThenIniciarAgain()
{
    makeForm();
    setStandin();
    qputenv("STANDIN_EXIT", "1");
    QTest::mouseClick(form_->Button6, Qt::LeftButton);
    QTRY_VERIFY(isStopped());
    const QList<QByteArray> first = kBanner + QList<QByteArray>{"without end"};
    QCOMPARE(form_->RichEdit1->lineCount(), first.size());

    // The second server prints nothing until told to.
    qunsetenv("STANDIN_EXIT");
    qputenv("STANDIN_START_FILE", QFile::encodeName(file("start")));
    qputenv("STANDIN_EXIT_FILE", QFile::encodeName(file("exit")));
    qputenv("STANDIN_PID_FILE", QFile::encodeName(pidFile(1)));
    runs_ = 1;
    QTest::mouseClick(form_->Button6, Qt::LeftButton);
    QVERIFY(isRunning());
    QCOMPARE(form_->DosCommand1->ConsoleLines()->Count(), 0);
    QTRY_VERIFY(readPid(pidFile(1)) > 0);
    // The server is up and silent: the old log is still in view.
    QCOMPARE(form_->RichEdit1->lineCount(), first.size());
    touch(file("start"));
    QTRY_COMPARE(form_->RichEdit1->lineCount(), kBanner.size());
    QCOMPARE(linesOf(form_->DosCommand1->ConsoleLines()), kBanner);
    touch(file("exit"));
    QTRY_VERIFY(isStopped());
}

void TestConsole::wrongZ2Path()
{
    // The stand-in checks its script as the interpreter does.
    qputenv("STANDIN_CHECK_SCRIPT", "1");
    makeForm();
    setStandin(file("missing/z2.py"));
    QTest::mouseClick(form_->Button6, Qt::LeftButton);
    QVERIFY(isRunning());
    // The interpreter's own message arrives in the log, then the end of its process.
    QTRY_VERIFY(isStopped());
    QVERIFY(containsLine(form_->DosCommand1->ConsoleLines(), "can't open file"));
    QCOMPARE(form_->RichEdit1->lineCount(), form_->DosCommand1->ConsoleLines()->Count());
    QVERIFY(form_->RichEdit1->lineCount() > 0);
    QVERIFY(holdsImage(0));
}

void TestConsole::missingInterpreter_data()
{
    QTest::addColumn<QString>("python");
    QTest::newRow("empty path") << QString();
    QTest::newRow("missing file") << QStringLiteral("C:\\Python\\python.exe");
    QTest::newRow("a folder") << QStringLiteral(QUINTREL_FIXTURES);
}

void TestConsole::missingInterpreter()
{
    QFETCH(QString, python);
    makeForm();
    form_->Edit3->setText(python);
    form_->Edit2->setText(QStringLiteral("C:\\Zope\\z2.py"));
    form_->Edit4->setText(QStringLiteral("80"));
    form_->Edit5->setText(QStringLiteral("21"));
    int terminated = 0;
    connect(form_->DosCommand1, &TDosCommand::OnTerminated, this, [&] { ++terminated; });

    QString text;
    bool windowAlive = false;
    QTimer catcher;
    catcher.setInterval(10);
    connect(&catcher, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QLatin1String("ErrorBox"))
            return;
        text = box->text();
        windowAlive = form_->isVisible() && isRunning();
        box->accept();
    });
    catcher.start();
    QTest::mouseClick(form_->Button6, Qt::LeftButton);
    // The click returns at once; the box comes on the window thread afterwards.
    QVERIFY(isRunning());
    QTRY_VERIFY(!text.isEmpty());
    QCOMPARE(text, QLatin1Char('"') + python +
                       QStringLiteral("\" \"C:\\Zope\\z2.py\" -D -L portuguese -X -w 80 -f 21 -W - doesn't exist."));
    QVERIFY(windowAlive);
    // No line, no end of a run: the program stays Running.
    QVERIFY(isRunning());
    QVERIFY(holdsImage(1));
    QCOMPARE(form_->DosCommand1->ConsoleLines()->Count(), 0);
    QCOMPARE(form_->RichEdit1->lineCount(), 0);
    QCOMPARE(terminated, 0);
}

void TestConsole::pageLoad_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("while Running") << true;
    QTest::newRow("in Stopped") << false;
}

void TestConsole::pageLoad()
{
    QFETCH(bool, running);
    makeForm();
    setStandin();
    qputenv("STANDIN_EXIT_FILE", QFile::encodeName(file("exit")));
    qputenv("STANDIN_PID_FILE", QFile::encodeName(pidFile(0)));
    if (!running)
        qputenv("STANDIN_EXIT", "1");
    QTest::mouseClick(form_->Button6, Qt::LeftButton);
    QTRY_VERIFY(form_->RichEdit1->lineCount() >= kBanner.size());
    if (!running) {
        QTRY_VERIFY(isStopped());
        // Stopped with its indicators set again by an earlier page: unchanged after this one.
        QVERIFY(holdsImage(0));
    }

    const QUrl url(QStringLiteral("http://localhost:1/Control_Panel/manage_shutdown"));
    Q_EMIT form_->WebBrowser1->OnDocumentComplete(form_->WebBrowser1, form_->WebBrowser1, url);
    QCOMPARE(form_->RichEdit1->lineCount(), 0);
    QVERIFY(isStopped());
    QVERIFY(holdsImage(0));
    // The component keeps the lines of its run.
    QVERIFY(form_->DosCommand1->ConsoleLines()->Count() >= kBanner.size());

    if (running) {
        // The server's next line brings the whole log of the run back; its
        // later end changes nothing more.
        touch(file("exit"));
        QTRY_VERIFY(form_->RichEdit1->lineCount() > 0);
        QTRY_COMPARE(form_->RichEdit1->lineCount(), kBanner.size() + 2);
        QVERIFY(isStopped());
    }
}

void TestConsole::earlierServerEndsDuringNewLaunch()
{
    makeForm();
    setStandin();
    qputenv("STANDIN_EXIT_FILE", QFile::encodeName(file("exit0")));
    qputenv("STANDIN_PID_FILE", QFile::encodeName(pidFile(0)));
    QTest::mouseClick(form_->Button6, Qt::LeftButton);
    QTRY_COMPARE(form_->RichEdit1->lineCount(), kBanner.size());
    Q_EMIT form_->WebBrowser1->OnDocumentComplete(form_->WebBrowser1, form_->WebBrowser1, QUrl());
    QVERIFY(isStopped());

    qputenv("STANDIN_EXIT_FILE", QFile::encodeName(file("exit1")));
    qputenv("STANDIN_PID_FILE", QFile::encodeName(pidFile(1)));
    runs_ = 1;
    QTest::mouseClick(form_->Button6, Qt::LeftButton);
    QVERIFY(isRunning());
    QTRY_VERIFY(readPid(pidFile(1)) > 0);
    // The first server ends: Stopped, although the second launch is under way.
    touch(file("exit0"));
    QTRY_VERIFY(isStopped());
    QVERIFY(holdsImage(0));
    touch(file("exit1"));
    QTRY_VERIFY(containsLine(form_->DosCommand1->ConsoleLines(), "bye"));
}

void TestConsole::floodInTheWindow()
{
    // Long enough that the flood lasts many of the timer's periods even on a fast,
    // idle machine (200,000 lines can arrive in 100 ms, a few periods).
    constexpr int kLines = 1000000;
    makeForm();
    setStandin();
    qputenv("STANDIN_NO_BANNER", "1");
    qputenv("STANDIN_EXIT", "1");
    qputenv("STANDIN_FLOOD", QByteArray::number(kLines));
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [&] {
        if (isRunning() && form_->DosCommand1->ConsoleLines()->Count() > 0)
            ++ticks;
    });
    timer.start();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(form_->Button6, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(isStopped(), 120000);
    qInfo("%d lines into the view in %lld ms; the 10 ms timer fired %d times meanwhile", kLines,
          static_cast<long long>(clock.elapsed()), ticks);
    const TConsoleLinesPtr lines = form_->DosCommand1->ConsoleLines();
    QCOMPARE(lines->Count(), kLines);
    QCOMPARE(form_->RichEdit1->lineCount(), kLines);
    int wrong = 0;
    lines->forEach(0, kLines, [&](qsizetype i, QByteArrayView v) {
        if (v != QByteArray(QByteArray("flood ") + QByteArray::number(i).rightJustified(6, '0')))
            ++wrong;
    });
    QCOMPARE(wrong, 0);
    QVERIFY2(ticks >= 3, "the window was held up by the flood");
}

QTEST_MAIN(TestConsole)
#include "tst_console.moc"
