// A console child that misbehaves, launched by the window as its server: it
// dies at once, ends with its output still in the pipe, leaves a grandchild
// holding the pipe, prints a 100 MiB line without an end (it comes in pieces
// of the console's bound), prints binary bytes.
// Nothing it wrote is lost, the end of the run is reported once, and the
// window never hangs.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <random>
#include <sys/types.h>

#include "app/principal.h"
#include "platform/dos_command/console_lines.h"
#include "platform/dos_command/dos_command.h"
#include "platform/dos_command/line_cutter.h"
#include "platform/widgets/rich_edit.h"
#include "tests/common/patience.h"
#include "tests/faults/reference_cutter.h"

namespace {

const char *const kFaultVariables[] = {"FAULT_MODE",  "FAULT_LINES",     "FAULT_PID_FILE",  "FAULT_EXIT_FILE",
                                       "FAULT_BYTES", "FAULT_MARK_FILE", "FAULT_DATA_FILE", "FAULT_PIECES"};

QList<QByteArray> linesOf(const TConsoleLinesPtr &list)
{
    QList<QByteArray> out;
    for (qsizetype i = 0; i < list->Count(); ++i)
        out.append((*list)[i]);
    return out;
}

bool touch(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly);
}

QList<QByteArray> toList(const std::vector<std::string> &lines)
{
    QList<QByteArray> out;
    for (const std::string &l : lines)
        out.append(QByteArray(l.data(), qsizetype(l.size())));
    return out;
}

} // namespace

class tst_faults_child final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void childEnds_data();
    void childEnds();
    void grandchildKeepsThePipe();
    void hugeLineWithoutEnd();
    void binaryOutput_data();
    void binaryOutput();

private:
    void launch(const QList<std::pair<const char *, QByteArray>> &environment);
    QString path(const QString &name) const { return tmp->filePath(name); }

    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QTemporaryDir> tmp;
    QString python;
    std::unique_ptr<TForm1> form;
    int terminated = 0;
    QList<QByteArray> delivered; // complete lines, as OnNewLine raised them
    qsizetype lastPartialSize = 0;
    pid_t grandchild = 0;
};

void tst_faults_child::initTestCase()
{
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    // The form loads the settings and the drain writes the state dir: both ours.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->filePath(QStringLiteral("config"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home->filePath(QStringLiteral("state"))));
    python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY(!python.isEmpty());
}

void tst_faults_child::init()
{
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    terminated = 0;
    delivered.clear();
    lastPartialSize = 0;
    grandchild = 0;
    form = std::make_unique<TForm1>();
    Form1 = form.get();
    connect(form->DosCommand1, &TDosCommand::OnTerminated, this, [this] { ++terminated; });
    connect(form->DosCommand1, &TDosCommand::OnNewLine, this,
            [this](QObject *, const QByteArray &line, TOutputType type) {
                if (type == TOutputType::CompleteLine)
                    delivered.append(line);
                else
                    lastPartialSize = line.size();
            });
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get(), patience::kWait));
}

void tst_faults_child::cleanup()
{
    form.reset();
    Form1 = nullptr;
    if (grandchild > 0)
        ::kill(grandchild, SIGKILL);
    for (const char *v : kFaultVariables)
        qunsetenv(v);
}

// "Iniciar" with the misbehaving child as z2.py; its part comes from the environment.
void tst_faults_child::launch(const QList<std::pair<const char *, QByteArray>> &environment)
{
    for (const auto &[name, value] : environment)
        qputenv(name, value);
    form->Edit3->setText(python);
    form->Edit2->setText(QStringLiteral(QUINTREL_FIXTURES "/faults/child.py"));
    form->Edit4->setText(QStringLiteral("-"));
    form->Edit5->setText(QStringLiteral("-"));
    form->Edit6->setText(QStringLiteral("-"));
    QTest::mouseClick(form->Button6, Qt::LeftButton);
    QVERIFY(!form->Button6->isEnabled());
}

void tst_faults_child::childEnds_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("lines"); // "line N" lines before the unended "last"

    QTest::newRow("exits at once") << QByteArray("exit-now") << -1;
    QTest::newRow("killed at once") << QByteArray("killed") << -1;
    QTest::newRow("only an unended line in the pipe") << QByteArray("last-output") << 0;
    QTest::newRow("one line in the pipe") << QByteArray("last-output") << 1;
    // About 60 KB: all of it still in the pipe when the child has ended.
    QTest::newRow("a pipe nearly full") << QByteArray("last-output") << 5000;
    // 2.4 MB: the child waits on the pipe, then ends with the tail unread.
    QTest::newRow("more than the pipe holds") << QByteArray("last-output") << 200000;
}

void tst_faults_child::childEnds()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, lines);
    launch({{"FAULT_MODE", mode}, {"FAULT_LINES", QByteArray::number(lines)}});

    QTRY_COMPARE_WITH_TIMEOUT(terminated, 1, 60000);
    QVERIFY(form->Button6->isEnabled());
    QList<QByteArray> expected;
    for (int i = 0; i < lines; ++i)
        expected.append(QByteArray("line ") + QByteArray::number(i).rightJustified(6, '0'));
    if (lines >= 0)
        expected.append("last");
    const auto list = form->DosCommand1->ConsoleLines();
    QCOMPARE(list->Count(), expected.size());
    QCOMPARE(linesOf(list), expected);
    QCOMPARE(delivered, expected);
    QCOMPARE(form->RichEdit1->lineCount(), expected.size());

    // Reported once: nothing more is queued, and nothing comes after the end.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    form.reset();
    QCOMPARE(terminated, 1);
}

void tst_faults_child::grandchildKeepsThePipe()
{
    const QString pidFile = path(QStringLiteral("grandchild.pid"));
    const QString exitFile = path(QStringLiteral("grandchild.exit"));
    launch({{"FAULT_MODE", "grandchild"},
            {"FAULT_PID_FILE", QFile::encodeName(pidFile)},
            {"FAULT_EXIT_FILE", QFile::encodeName(exitFile)}});

    // The run ends with the child, while the grandchild still holds the pipe.
    QTRY_COMPARE_WITH_TIMEOUT(terminated, 1, 30000);
    QVERIFY(form->Button6->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 30000);
    {
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        grandchild = pid_t(f.readAll().toInt());
    }
    QVERIFY(grandchild > 0);
    QCOMPARE(::kill(grandchild, 0), 0);

    const QList<QByteArray> lines = linesOf(form->DosCommand1->ConsoleLines());
    QVERIFY2(lines.contains("child up") && lines.contains("child done"), lines.join('|').constData());
    for (const QByteArray &l : lines)
        QVERIFY2(l == "child up" || l == "child done" || l == "grandchild up", l.constData());

    // The program's end does not wait for the grandchild either.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    form.reset();
    QCOMPARE(terminated, 1);

    // The run's one log holds the whole run: what the program read, then
    // what the grandchild wrote after the program had ended; nothing lost,
    // nothing doubled.
    QVERIFY(touch(exitFile));
    const QString stateDir = home->filePath(QStringLiteral("state/Quintrel/console"));
    const auto read = [&](const QString &name) {
        QFile f(stateDir + u'/' + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QStringList logs = QDir(stateDir).entryList({QStringLiteral("*.log")}, QDir::Files);
    logs.removeIf([&](const QString &name) { return !read(name).startsWith("child up\n"); });
    QCOMPARE(logs.size(), 1);
    const auto log = [&] { return read(logs.first()); };
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("grandchild late\n"), 30000);
    QList<QByteArray> logLines = log().split('\n');
    QCOMPARE(logLines.takeLast(), QByteArray());
    QCOMPARE(logLines.mid(0, lines.size()), lines);
    QCOMPARE(int(logLines.count("grandchild up")), 1);
    QCOMPARE(logLines.last(), QByteArray("grandchild late"));
    QCOMPARE(logLines.size(), lines.size() + 1 + (lines.contains("grandchild up") ? 0 : 1));
    QTRY_VERIFY_WITH_TIMEOUT(::kill(grandchild, 0) != 0, 30000);
    grandchild = 0;
}

void tst_faults_child::hugeLineWithoutEnd()
{
    constexpr qsizetype size = qsizetype(100) << 20;
    const QString mark = path(QStringLiteral("written"));
    const QString exitFile = path(QStringLiteral("exit"));
    launch({{"FAULT_MODE", "big-line"},
            {"FAULT_BYTES", QByteArray::number(size)},
            {"FAULT_MARK_FILE", QFile::encodeName(mark)},
            {"FAULT_EXIT_FILE", QFile::encodeName(exitFile)}});

    // The line comes as lines of the cutter's bound; the last one waits for
    // more until the child ends.
    constexpr auto bound = qsizetype(LineCutter::kMaxLine);
    constexpr qsizetype pieces = size / bound;
    static_assert(size % bound == 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mark), 120000);
    // All of it read while the child still runs, and the window goes on
    // handling events meanwhile.
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), pieces - 1, 120000);
    QTRY_COMPARE_WITH_TIMEOUT(lastPartialSize, bound, 120000);
    bool handled = false;
    QTimer::singleShot(0, this, [&] { handled = true; });
    QTRY_VERIFY(handled);
    QCOMPARE(form->DosCommand1->ConsoleLines()->Count(), pieces - 1);
    QVERIFY(form->Button7->isEnabled());

    QVERIFY(touch(exitFile));
    QTRY_COMPARE_WITH_TIMEOUT(terminated, 1, 120000);
    const auto list = form->DosCommand1->ConsoleLines();
    QCOMPARE(list->Count(), pieces);
    qsizetype allX = 0;
    list->forEach(0, pieces,
                  [&](qsizetype, QByteArrayView line) { allX += line.size() == bound && line.count('x') == bound; });
    QCOMPARE(allX, pieces);
    QCOMPARE(delivered.size(), pieces);
    QCOMPARE(form->RichEdit1->lineCount(), pieces);
    // The view draws a row of that length without trouble.
    form->TabbedNotebook1->setCurrentIndex(form->TabbedNotebook1->count() - 1);
    form->RichEdit1->viewport()->repaint();
    form->RichEdit1->selectAll();
    QCOMPARE(form->RichEdit1->selectedText().size() > 0, true);
}

void tst_faults_child::binaryOutput_data()
{
    QTest::addColumn<QString>("pieces");
    QTest::addColumn<int>("bytes");

    QTest::newRow("one byte at a time") << QStringLiteral("1") << 20000;
    QTest::newRow("small odd pieces") << QStringLiteral("1,2,3,5,7,11,13,17") << 300000;
    QTest::newRow("pages") << QStringLiteral("4096") << (1 << 20);
    QTest::newRow("large and tiny") << QStringLiteral("65536,1,3,200000") << (4 << 20);
}

void tst_faults_child::binaryOutput()
{
    QFETCH(QString, pieces);
    QFETCH(int, bytes);
    // Every byte value, then random bytes rich in CR, LF and NUL.
    std::string data;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b)
            data += char(b);
    std::mt19937 random(20240615u + unsigned(bytes));
    std::uniform_int_distribution<int> byte(0, 255);
    const char specials[] = {'\r', '\n', '\0', '\r', '\n'};
    while (data.size() < std::size_t(bytes)) {
        const int b = byte(random);
        data += b < 40 ? specials[b % 5] : char(byte(random));
    }
    const QString dataFile = path(QStringLiteral("data.bin"));
    {
        QFile f(dataFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data.data(), qint64(data.size())), qint64(data.size()));
    }
    ReferenceCutter ref;
    ref.feed(data);
    ref.finish();
    const QList<QByteArray> expected = toList(ref.lines);

    launch({{"FAULT_MODE", "replay"},
            {"FAULT_DATA_FILE", QFile::encodeName(dataFile)},
            {"FAULT_PIECES", pieces.toLatin1()}});
    QTRY_COMPARE_WITH_TIMEOUT(terminated, 1, 120000);
    const QList<QByteArray> got = linesOf(form->DosCommand1->ConsoleLines());
    QCOMPARE(got.size(), expected.size());
    QCOMPARE(got, expected);
    QCOMPARE(delivered, expected);
    QCOMPARE(form->RichEdit1->lineCount(), expected.size());
    // The view shows bytes that are not UTF-8 without trouble.
    form->RichEdit1->viewport()->repaint();
    form->RichEdit1->selectAll();
    QVERIFY(!form->RichEdit1->selectedText().isEmpty());
}

QTEST_MAIN(tst_faults_child)
#include "tst_faults_child.moc"
