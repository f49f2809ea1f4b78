// The console log view: what the operator sees, selects and copies, and how
// it follows the log as it grows.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "platform/dos_command/console_lines.h"
#include "platform/widgets/console_text.h"
#include "platform/widgets/rich_edit.h"
#include "tests/common/patience.h"

namespace {

// Line i reads "linha i", so any text taken from the view tells which lines it came from.
TConsoleLinesPtr makeLines(qsizetype n, qsizetype from = 0)
{
    auto lines = std::make_shared<TConsoleLines>();
    for (qsizetype i = from; i < from + n; ++i)
        lines->Add(QByteArray(QByteArray("linha ") + QByteArray::number(i)));
    return lines;
}

// Goes on numbering from the current count, so a list that grew looks like one made in a single
// go. The list is shared with the view, which is told of the new lines by another AssignLines.
void addLines(const TConsoleLinesPtr &lines, qsizetype n)
{
    const qsizetype from = lines->Count();
    for (qsizetype i = from; i < from + n; ++i)
        lines->Add(QByteArray(QByteArray("linha ") + QByteArray::number(i)));
}

QString lineText(qsizetype i) { return QStringLiteral("linha ") + QString::number(i); }

QString joined(qsizetype from, qsizetype to)
{
    QStringList l;
    for (qsizetype i = from; i < to; ++i)
        l << lineText(i);
    return l.join(QLatin1Char('\n'));
}

struct Key
{
    int key;
    Qt::KeyboardModifiers mods;
};

} // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)
Q_DECLARE_METATYPE(QList<Key>)

class TestLogView : public QObject
{
    Q_OBJECT

    std::unique_ptr<TRichEdit> view;

    // The mouse tests take the height of a row to be the line spacing of the view's font.
    int rowH() const { return QFontMetrics(view->font()).lineSpacing(); }
    // Aims at the middle of a row, counted from the top of the viewport: with rows 15 pixels high,
    // row 2 gives y = 37. A row is the same as a line only while the view is at the top and
    // nothing above it wraps.
    QPoint rowPoint(int row, int x = 3) const { return QPoint(x, row * rowH() + rowH() / 2); }

    void showView(int w = 400, int h = 200)
    {
        view = std::make_unique<TRichEdit>();
        view->resize(w, h);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), patience::kWait));
    }

private Q_SLOTS:
    // Runs after each test function and each data row. Destroying the view here keeps one row's
    // scroll position and selection from reaching the next, and a top-level widget still alive
    // afterwards fails the test.
    void cleanup()
    {
        view.reset();
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    void lookOfTheView()
    {
        showView();
        QCOMPARE(view->frameShape(), QFrame::NoFrame);
        QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(view->font().family(), QStringLiteral("Courier New"));
        QCOMPARE(view->font().pointSize(), 9);
        QCOMPARE(view->palette().color(QPalette::Text), QColor(Qt::white));
        QVERIFY(!view->verticalScrollBar()->isVisible());
        view->assignLines(makeLines(500));
        QTRY_VERIFY(view->verticalScrollBar()->isVisible());
    }

    void selectionByKeys_data()
    {
        QTest::addColumn<QList<Key>>("keys");
        QTest::addColumn<QString>("expected");
        const auto S = Qt::ShiftModifier;
        const auto C = Qt::ControlModifier;
        QTest::newRow("shift+right twice")
            << QList<Key>{{Qt::Key_Right, S}, {Qt::Key_Right, S}} << QStringLiteral("li");
        QTest::newRow("shift+end") << QList<Key>{{Qt::Key_End, S}} << lineText(0);
        QTest::newRow("shift+down across a line end")
            << QList<Key>{{Qt::Key_Down, S}} << lineText(0) + QLatin1Char('\n');
        QTest::newRow("shift+down x3, shift+end")
            << QList<Key>{{Qt::Key_Down, S}, {Qt::Key_Down, S}, {Qt::Key_Down, S}, {Qt::Key_End, S}} << joined(0, 4);
        QTest::newRow("right then shift+left over a line start")
            << QList<Key>{{Qt::Key_Down, {}}, {Qt::Key_Left, S}} << QStringLiteral("\n");
        QTest::newRow("move without shift drops the selection")
            << QList<Key>{{Qt::Key_Down, S}, {Qt::Key_Right, {}}} << QString();
        QTest::newRow("ctrl+shift+end selects to the end of the log")
            << QList<Key>{{Qt::Key_End, S | C}} << joined(0, 300);
        QTest::newRow("shift+pgdn then shift+pgup back to the start")
            << QList<Key>{{Qt::Key_PageDown, S}, {Qt::Key_PageUp, S}} << QString();
    }
    void selectionByKeys()
    {
        QFETCH(QList<Key>, keys);
        QFETCH(QString, expected);
        showView();
        view->assignLines(makeLines(300));
        view->setFocus();
        QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        for (const Key &k : keys)
            QTest::keyClick(view.get(), static_cast<Qt::Key>(k.key), k.mods);
        QCOMPARE(view->selectedText(), expected);
    }

    void pageDownSelectsAScreenfulAndScrolls()
    {
        showView();
        view->assignLines(makeLines(300));
        view->setFocus();
        QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(view->topLine(), 0);
        QTest::keyClick(view.get(), Qt::Key_PageDown, Qt::ShiftModifier);
        const QString sel = view->selectedText();
        const qsizetype rows = sel.count(QLatin1Char('\n'));
        QVERIFY2(rows >= 5, qPrintable(sel));
        QVERIFY(view->topLine() > 0);
        QVERIFY(joined(0, 300).startsWith(sel));
        QVERIFY(!view->isFollowingEnd());
    }

    void selectionByMouse()
    {
        showView();
        view->assignLines(makeLines(50));
        QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        QTRY_VERIFY(view->visibleText().startsWith(lineText(0)));
        QWidget *vp = view->viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, rowPoint(1, 1));
        QTest::mouseMove(vp, rowPoint(3, 2000));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, rowPoint(3, 2000));
        QCOMPARE(view->selectedText(), joined(1, 4));
        // A shift-click extends the same selection.
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, rowPoint(5, 2000));
        QCOMPARE(view->selectedText(), joined(1, 6));
    }

    void dragBelowTheViewScrollsAndSelectsOn()
    {
        showView(400, 100);
        view->assignLines(makeLines(400));
        QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        QWidget *vp = view->viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, rowPoint(0, 1));
        QTest::mouseMove(vp, QPoint(5, vp->height() + 20));
        QTRY_VERIFY(view->topLine() > 20);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(5, vp->height() + 20));
        const QString sel = view->selectedText();
        QVERIFY(sel.count(QLatin1Char('\n')) > 20);
        QVERIFY(joined(0, 400).startsWith(sel));
    }

    void selectionAcrossWrappedRows()
    {
        // One long line of words wraps into several rows of a narrow view.
        showView(200, 300);
        QStringList words;
        for (int i = 0; i < 60; ++i)
            words << QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0'));
        const QString longLine = words.join(QLatin1Char(' '));
        auto lines = std::make_shared<TConsoleLines>();
        lines->Add("antes");
        lines->Add(longLine.toUtf8());
        lines->Add("depois");
        view->assignLines(lines);
        QTRY_VERIFY(view->visibleText().contains(QStringLiteral("depois")));
        // Wrapping adds no characters: the line is whole in the visible text.
        QCOMPARE(view->visibleText(), QStringLiteral("antes\n") + longLine + QStringLiteral("\ndepois"));

        // From the start of the long line, one row down stays within it.
        view->setFocus();
        QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(view.get(), Qt::Key_Down);
        QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
        const QString firstRow = view->selectedText();
        QVERIFY(!firstRow.isEmpty());
        QVERIFY(firstRow.size() < longLine.size());
        QVERIFY(longLine.startsWith(firstRow));

        // A mouse drag from the second row of the long line to the last line.
        QWidget *vp = view->viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, rowPoint(2, 1));
        const int lastRow = static_cast<int>(longLine.size() / 10) + 5;
        QTest::mouseMove(vp, rowPoint(lastRow, 2000));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, rowPoint(lastRow, 2000));
        const QString sel = view->selectedText();
        QVERIFY(sel.endsWith(QStringLiteral("\ndepois")));
        QVERIFY(QString(longLine + QStringLiteral("\ndepois")).endsWith(sel));
        QVERIFY(sel.size() < longLine.size());
    }

    void selectAllAndCopy_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        QTest::newRow("a screenful") << 10;
        QTest::newRow("far more than in sight") << 50000;
    }
    void selectAllAndCopy()
    {
        QFETCH(int, count);
        showView();
        view->assignLines(makeLines(count));
        QGuiApplication::clipboard()->clear();
        view->setFocus();
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), joined(0, count));
        QCOMPARE(view->selectedText(), joined(0, count));
    }

    // Ctrl+A, Ctrl+C of a log far larger than a clipboard should take: its
    // last lines up to the bound, whole, after a first line that says so.
    void copyOfAHugeLogIsBounded()
    {
        showView();
        auto lines = std::make_shared<TConsoleLines>();
        QByteArray line(99, 'x');
        constexpr qsizetype kLines = 400000; // 40 MB
        for (qsizetype i = 0; i < kLines; ++i) {
            const QByteArray n = QByteArray::number(i).rightJustified(9, '0');
            line.replace(0, 9, n);
            lines->Add(line);
        }
        view->assignLines(lines);
        view->setFocus();
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        const QString text = view->selectedText();
        QVERIFY(text.size() <= (16 << 20) + 200);
        QVERIFY(text.size() >= (15 << 20));
        const qsizetype eol = text.indexOf(QLatin1Char('\n'));
        const QString note = text.left(eol);
        QVERIFY2(note.startsWith(QStringLiteral("[Só as últimas ")), qPrintable(note));
        const QStringList copied = text.mid(eol + 1).split(QLatin1Char('\n'));
        QVERIFY(note.contains(QStringLiteral(" %1 linhas antes delas").arg(kLines - copied.size())));
        QVERIFY(copied.last().startsWith(QStringLiteral("000399999")));
        QCOMPARE(copied.first().left(9), QString::number(kLines - copied.size()).rightJustified(9, QLatin1Char('0')));
        for (const QString &l : copied)
            QCOMPARE(l.size(), 99);
    }

    // A log whose lines after its head were given up (the disk ran short, or
    // the memory bound of a run kept in memory was reached) shows the head, a
    // row that stands for the lines given up, and the rest: the top of the
    // view, the scroll bar, the cursor keys and a copy step over them.
    void showsTheHeadAndTheRest_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("the disk runs short") << true;
        QTest::newRow("the memory bound is reached") << false;
    }
    void showsTheHeadAndTheRest()
    {
        QFETCH(bool, onDisk);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TConsoleLinesPtr lines;
        if (onDisk) {
            lines = std::make_shared<TConsoleLines>(console_process::createLog(
                QFile::encodeName(dir.filePath(QStringLiteral("console"))).toStdString(), "run"));
            // Old lines go only where the file system can give a file's space back.
            const auto probe = console_process::createNewFile(
                QFile::encodeName(dir.filePath(QStringLiteral("probe"))).toStdString());
            QVERIFY(probe != console_process::kNoHandle);
            const std::string block(1 << 20, 'x');
            std::string error;
            QVERIFY(console_process::writeAll(probe, block.data(), block.size(), error));
            const bool freed = console_process::freeRange(probe, 0, 1 << 16);
            console_process::closeHandle(probe);
            if (!freed)
                QSKIP("this file system gives no space of a file back");
            lines->setKeepFree(std::uint64_t{1} << 62);
        } else {
            lines = std::make_shared<TConsoleLines>();
            lines->setMemoryBound(8 << 20);
        }
        const QByteArray dots(70, '.');
        for (qsizetype i = 0; i < 300000; ++i)
            lines->Add(QByteArray(QByteArray("linha ") + QByteArray::number(i) + dots));
        const TConsoleLines::Gap gap = lines->omitted();
        QVERIFY(gap.from > 0 && gap.to > gap.from + 1);
        const QString row = QStringLiteral("[… %1 linhas omitidas …]").arg(gap.to - gap.from);
        const QString dotted = QString::fromLatin1(dots);
        showView(1400, 200); // no line wraps
        view->assignLines(lines);
        view->setFocus();
        QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(view->topLine(), 0);
        QVERIFY(view->visibleText().startsWith(lineText(0) + dotted + QLatin1Char('\n') + lineText(1)));
        // The scroll bar counts the lines shown: the head, the row, the rest.
        QScrollBar *bar = view->verticalScrollBar();
        QCOMPARE(bar->minimum(), 0);
        QVERIFY(bar->maximum() < lines->Count() - (gap.to - gap.from - 1));
        bar->setValue(int(gap.from - 1));
        QCOMPARE(view->topLine(), gap.from - 1);
        QVERIFY2(view->visibleText().startsWith(lineText(gap.from - 1) + dotted + QLatin1Char('\n') + row +
                                                QLatin1Char('\n') + lineText(gap.to) + dotted),
                 qPrintable(view->visibleText().left(300)));
        bar->setValue(int(gap.from + 1));
        QCOMPARE(view->topLine(), gap.to);
        // The cursor steps over the lines given up; a copy takes the row in their place.
        view->setSelection(gap.from - 1, 0, gap.from - 1, 0);
        QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(view->selectedText(),
                 lineText(gap.from - 1) + dotted + QLatin1Char('\n') + row + QStringLiteral("\nl"));
        view->setSelection(gap.to, 2, gap.from, 3);
        QCOMPARE(view->selectedText(), row.mid(3) + QStringLiteral("\nli"));
        QTest::keyClick(view.get(), Qt::Key_Left);
        QTest::keyClick(view.get(), Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(view->selectedText(), QString(row.at(1)));
    }

    // A server can print the very text of the row that stands for the lines
    // given up; the view draws its own row so that no line looks like it,
    // and tells assistive technology the row's style.
    void noLineLooksLikeTheGapRow()
    {
        auto lines = std::make_shared<TConsoleLines>();
        lines->setMemoryBound(8 << 20);
        const QByteArray dots(70, '.');
        for (qsizetype i = 0; lines->omitted().to == 0; ++i)
            lines->Add(QByteArray(QByteArray("linha ") + QByteArray::number(i) + dots));
        const TConsoleLines::Gap gap = lines->omitted();
        const QString row = QStringLiteral("[… %1 linhas omitidas …]").arg(gap.to - gap.from);
        lines->Add(row.toUtf8());
        QCOMPARE(lines->omitted().to, gap.to);

        showView(1400, 200);
        view->clearFocus(); // no cursor drawn in either row
        QVERIFY(!view->hasFocus());
        view->assignLines(lines);
        QTRY_VERIFY(view->visibleText().endsWith(QLatin1Char('\n') + row));
        // No line wraps: the row of the view is the line's place in the visible text.
        const QString shown = view->visibleText();
        const QStringList shownLines = shown.split(QLatin1Char('\n'));
        const qsizetype at = shownLines.indexOf(row);
        QVERIFY2(at >= 0 && at < shownLines.size() - 1, qPrintable(shown));
        const QImage gapRow =
            view->viewport()->grab(QRect(0, int(at) * rowH(), view->viewport()->width(), rowH())).toImage();
        QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(view.get())->textInterface();
        QVERIFY(text);
        const int rowStart = int(shown.indexOf(QLatin1Char('\n') + row + QLatin1Char('\n'))) + 1;
        int start = -1, end = -1;
        QCOMPARE(text->attributes(rowStart + 3, &start, &end), QStringLiteral("font-style:italic;"));
        QCOMPARE(start, rowStart);
        QCOMPARE(end, rowStart + row.size());
        QCOMPARE(text->attributes(int(shown.size()) - 3, &start, &end), QString());

        // The server's line with the same text, alone in the view.
        auto server = std::make_shared<TConsoleLines>();
        server->Add(row.toUtf8());
        view->assignLines(server);
        QTRY_COMPARE(view->visibleText(), row);
        const QImage serverLine = view->viewport()->grab(QRect(0, 0, view->viewport()->width(), rowH())).toImage();
        QCOMPARE(serverLine.size(), gapRow.size());
        QVERIFY(gapRow != serverLine);
        QCOMPARE(text->attributes(3, &start, &end), QString());
    }

    // Another program shortens the log that is shown (empties it, cuts it,
    // rewrites it): the view shows the row for the lines the file no longer
    // holds, then what it holds, then the run's next lines. Whether the next
    // line of the run notices it first or the view does.
    void showsWhatAShortenedLogHolds_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("nextLineFirst");
        for (const bool next : {false, true}) {
            const char *who = next ? "the next line" : "the view";
            QTest::addRow("emptied, seen by %s", who) << 1000 << QStringLiteral("empty") << next;
            QTest::addRow("emptied at a checkpoint's line, seen by %s", who) << 1024 << QStringLiteral("empty") << next;
            QTest::addRow("cut in a line, seen by %s", who) << 1000 << QStringLiteral("cut") << next;
            QTest::addRow("rewritten shorter, seen by %s", who) << 1000 << QStringLiteral("rewrite") << next;
        }
    }
    void showsWhatAShortenedLogHolds()
    {
        QFETCH(int, count);
        QFETCH(QString, how);
        QFETCH(bool, nextLineFirst);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto lines = std::make_shared<TConsoleLines>(console_process::createLog(
            QFile::encodeName(dir.filePath(QStringLiteral("console"))).toStdString(), "run"));
        QVERIFY(lines->file() != console_process::kNoHandle);
        QFile log(QString::fromStdString(lines->path().string()));
        if (!log.open(QIODevice::ReadWrite))
            QSKIP("no other program can write the log here");
        log.close();
        addLines(lines, count);
        showView();
        view->assignLines(lines);
        QTRY_VERIFY(view->visibleText().endsWith(lineText(count - 1)));

        // What the file holds after another program's work, as lines.
        QStringList holds;
        if (how == QLatin1String("rewrite")) {
            QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
            log.write("outro\r\nconte\xc3\xba"
                      "do\r\r\nsem fim");
            log.close();
            holds << QStringLiteral("outro") << QStringLiteral("conteúdo") << QString() << QStringLiteral("sem fim");
        } else {
            // The cut falls within line 700, after its first three bytes.
            const qint64 cut = how == QLatin1String("cut") ? joined(0, 700).size() + 1 + 3 : 0;
            QVERIFY(log.resize(cut));
            if (cut > 0)
                holds = joined(0, 700).split(QLatin1Char('\n')) << QStringLiteral("lin");
        }
        QStringList shown{QStringLiteral("[… %1 linhas omitidas …]").arg(count)};
        shown << holds;
        if (nextLineFirst) {
            lines->Add("depois 0");
            shown << QStringLiteral("depois 0");
            view->assignLines(lines);
        }
        view->selectAll();
        QCOMPARE(view->selectedText(), shown.join(QLatin1Char('\n')));
        QCOMPARE(lines->omitted().from, 0);
        QCOMPARE(lines->omitted().to, count);
        QTRY_VERIFY(view->visibleText().endsWith(shown.last()));

        // The run's next lines follow what the file holds, in the file too.
        for (int i = nextLineFirst ? 1 : 0; i < 600; ++i) {
            const QByteArray line = "depois " + QByteArray::number(i);
            lines->Add(line);
            shown << QString::fromLatin1(line);
        }
        view->assignLines(lines);
        QCOMPARE(lines->Count(), count + holds.size() + 600);
        view->selectAll();
        QCOMPARE(view->selectedText(), shown.join(QLatin1Char('\n')));
        QTRY_VERIFY(view->visibleText().endsWith(QStringLiteral("\ndepois 599")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray content = log.readAll();
        QVERIFY(content.endsWith("\ndepois 598\ndepois 599\n"));
        // The rewritten text's own line ends, and one of the store's after its last line.
        QCOMPARE(content.count('\n'), how == QLatin1String("rewrite") ? 2 + 1 + 600 : holds.size() + 600);
    }

    // The same while a flood is written into the log from a thread of its
    // own, as the run's worker writes it: shortened again and again, the view
    // ends with the row and then the newest lines, in order and whole.
    void shortenedWhileAFloodIsWritten()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto lines = std::make_shared<TConsoleLines>(console_process::createLog(
            QFile::encodeName(dir.filePath(QStringLiteral("console"))).toStdString(), "run"));
        QFile log(QString::fromStdString(lines->path().string()));
        if (!log.resize(0))
            QSKIP("no other program can shorten the log here");
        showView();
        view->assignLines(lines);
        // The last lines wait for the last cut, so that some come after it.
        constexpr int kLines = 200000, kAfter = 1000;
        std::atomic<int> written{0};
        std::atomic<bool> cut{false};
        std::thread worker([&] {
            for (int i = 0; i < kLines; ++i) {
                while (i == kLines - kAfter && !cut.load())
                    std::this_thread::yield();
                lines->Add(QByteArray(QByteArray("linha ") + QByteArray::number(i)));
                written.store(i + 1);
            }
        });
        for (int n = 1; n <= 5; ++n) {
            QTRY_VERIFY(written.load() >= n * (kLines - kAfter) / 5);
            QVERIFY(log.resize(0));
            view->assignLines(lines);
            QVERIFY(!view->visibleText().isNull());
        }
        cut.store(true);
        worker.join();
        view->assignLines(lines);
        view->selectAll();
        QStringList shown = view->selectedText().split(QLatin1Char('\n'));
        QVERIFY2(shown.first().startsWith(QStringLiteral("[… ")), qPrintable(shown.first()));
        shown.removeFirst();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.last(), lineText(kLines - 1));
        const qsizetype first = shown.first().mid(6).toLongLong();
        QVERIFY(first <= kLines - kAfter);
        QCOMPARE(shown.size(), kLines - first);
        for (qsizetype k = 0; k < shown.size(); ++k)
            QCOMPARE(shown[k], lineText(first + k));
    }

    void copyOfASelection()
    {
        showView();
        view->assignLines(makeLines(20));
        view->setSelection(2, 3, 4, 5);
        view->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ha 2\nlinha 3\nlinha"));
        // Backwards (cursor before anchor) is the same text.
        view->setSelection(4, 5, 2, 3);
        QCOMPARE(view->selectedText(), QStringLiteral("ha 2\nlinha 3\nlinha"));
        // Nothing selected: the clipboard is left alone.
        view->setSelection(1, 0, 1, 0);
        QVERIFY(!view->hasSelectedText());
        view->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ha 2\nlinha 3\nlinha"));
    }

    void typingChangesNothing()
    {
        showView();
        auto lines = makeLines(5);
        view->assignLines(lines);
        view->setSelection(1, 0, 2, 0);
        view->setFocus();
        QTest::keyClicks(view.get(), QStringLiteral("abc"));
        QTest::keyClick(view.get(), Qt::Key_Backspace);
        QTest::keyClick(view.get(), Qt::Key_Delete);
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(view->lineCount(), 5);
        QCOMPARE(lines->Count(), 5);
        QCOMPARE(view->selectedText(), lineText(1) + QLatin1Char('\n'));
        QTRY_COMPARE(view->visibleText(), joined(0, 5));
    }

    void followsTheEndWhileAtTheEnd()
    {
        showView();
        auto lines = makeLines(100);
        view->assignLines(lines);
        QTRY_VERIFY(view->visibleText().endsWith(lineText(99)));
        QVERIFY(view->isFollowingEnd());
        QVERIFY(view->topLine() > 0);

        addLines(lines, 100);
        view->assignLines(lines);
        QCOMPARE(view->lineCount(), 200);
        QTRY_VERIFY(view->visibleText().endsWith(lineText(199)));
        QVERIFY(view->isFollowingEnd());
        QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    }

    void staysWhereTheOperatorPutIt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("page up") << QStringLiteral("pgup");
        QTest::newRow("ctrl+home") << QStringLiteral("home");
        QTest::newRow("wheel") << QStringLiteral("wheel");
        QTest::newRow("scroll bar") << QStringLiteral("bar");
    }
    void staysWhereTheOperatorPutIt()
    {
        QFETCH(QString, how);
        showView();
        auto lines = makeLines(300);
        view->assignLines(lines);
        QTRY_VERIFY(view->visibleText().endsWith(lineText(299)));
        view->setFocus();
        if (how == QLatin1String("pgup")) {
            QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
            QTest::keyClick(view.get(), Qt::Key_PageUp);
        } else if (how == QLatin1String("home")) {
            QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        } else if (how == QLatin1String("wheel")) {
            QWheelEvent ev(QPointF(10, 10), view->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                           Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view->viewport(), &ev);
        } else {
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
        }
        QVERIFY(!view->isFollowingEnd());
        const qsizetype top = view->topLine();
        const QString shown = view->visibleText();
        QVERIFY(!shown.endsWith(lineText(299)));

        addLines(lines, 200);
        view->assignLines(lines);
        QCOMPARE(view->lineCount(), 500);
        QTRY_COMPARE(view->verticalScrollBar()->maximum() > 300, true);
        QCOMPARE(view->topLine(), top);
        QCOMPARE(view->visibleText(), shown);
        QVERIFY(!view->isFollowingEnd());

        // Back at the end, it follows again.
        QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
        QVERIFY(view->isFollowingEnd());
        addLines(lines, 10);
        view->assignLines(lines);
        QTRY_VERIFY(view->visibleText().endsWith(lineText(509)));
    }

    void emptiedAndRefilledFromTheSameList()
    {
        // The page-load cycle: emptied, then the next line brings the whole log back.
        showView();
        auto lines = makeLines(40);
        view->assignLines(lines);
        QTRY_VERIFY(view->visibleText().endsWith(lineText(39)));
        view->selectAll();
        view->Clear();
        QCOMPARE(view->lineCount(), 0);
        QCOMPARE(view->selectedText(), QString());
        QTRY_COMPARE(view->visibleText(), QString());
        QVERIFY(!view->verticalScrollBar()->isVisible());

        addLines(lines, 1);
        view->assignLines(lines);
        QCOMPARE(view->lineCount(), 41);
        QTRY_VERIFY(view->visibleText().endsWith(lineText(40)));
        view->selectAll();
        QCOMPARE(view->selectedText(), joined(0, 41));
    }

    void anotherListReplacesTheContent()
    {
        showView();
        view->assignLines(makeLines(30));
        view->selectAll();
        auto second = std::make_shared<TConsoleLines>();
        second->Add("novo");
        view->assignLines(second);
        QCOMPARE(view->lineCount(), 1);
        QVERIFY(!view->hasSelectedText());
        QTRY_COMPARE(view->visibleText(), QStringLiteral("novo"));
    }

    void partialEventsChangeNothingUntilTheLineIsComplete()
    {
        // A 10 MB line arrives in pieces: the store gets it once complete, the
        // view is asked to refresh at every piece meanwhile.
        showView();
        auto lines = makeLines(3);
        view->assignLines(lines);
        QTRY_COMPARE(view->visibleText(), joined(0, 3));
        for (int i = 0; i < 10; ++i)
            view->assignLines(lines);
        QCOMPARE(view->lineCount(), 3);

        QByteArray big;
        big.reserve(10 << 20);
        for (int i = 0; big.size() < (10 << 20); ++i)
            big += "palavra" + QByteArray::number(i % 1000) + ' ';
        lines->Add(big);
        lines->Add("fim");
        view->assignLines(lines);
        QCOMPARE(view->lineCount(), 5);
        QTRY_VERIFY(view->visibleText().endsWith(QStringLiteral("\nfim")));
        QVERIFY(view->isFollowingEnd());
        QCOMPARE(view->topLine(), 3);
        // Only the pieces in sight were laid out.
        QVERIFY(view->visibleText().size() < 100000);
        QVERIFY(view->layoutCacheSize() < 50);

        // Through the top of the big line and back.
        view->setFocus();
        QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        QTRY_VERIFY(view->visibleText().startsWith(lineText(0)));
        QTest::keyClick(view.get(), Qt::Key_PageDown);
        QTest::keyClick(view.get(), Qt::Key_PageDown);
        QVERIFY(view->visibleText().contains(QStringLiteral("palavra")));
        QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
        QVERIFY(view->isFollowingEnd());

        view->selectAll();
        const QString all = view->selectedText();
        QCOMPARE(all.size(), joined(0, 3).size() + 1 + big.size() + 4);
        QVERIFY(all.endsWith(QStringLiteral(" \nfim")));
        view->setSelection(3, 0, 3, 200);
        QCOMPARE(view->selectedText(), QString::fromLatin1(big.left(200)));

        // A resize rewraps only what is in sight.
        view->resize(250, 180);
        QTRY_VERIFY(view->visibleText().endsWith(QStringLiteral("\nfim")));
        QVERIFY(view->layoutCacheSize() < 50);
    }

    // A line is shown as UTF-8 when the whole of it is UTF-8, else in the
    // system's ANSI code page (1252 here, as a server on Windows writes it);
    // characters that would not show as themselves (bidirectional controls,
    // zero-width characters, line and paragraph separators) as visible marks.
    // The copy is what is shown.
    void bytesShownAsText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("cp1252"); // read in code page 1252
        const auto latin = [](const char16_t *t) { return QString::fromUtf16(t); };
        QTest::newRow("valid") << QByteArray("a\xc3\xa7\xc3\xa3o") << latin(u"a\u00e7\u00e3o") << false;
        QTest::newRow("code page 1252 text") << QByteArray("a\xe7\xe3o") << latin(u"a\u00e7\u00e3o") << true;
        QTest::newRow("the bytes code page 1252 leaves undefined")
            << QByteArray("<\x81\x8d\x8f\x90\x9d>") << latin(u"<\u0081\u008d\u008f\u0090\u009d>") << true;
        QTest::newRow("lone high bytes") << QByteArray("x\xff\xfey") << latin(u"x\u00ff\u00fey") << true;
        QTest::newRow("cut sequence at the end") << QByteArray("fim\xe2\x82") << latin(u"fim\u00e2\u201a") << true;
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << latin(u"\u00c0\u00af") << true;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << latin(u"\u00ed\u00a0\u20ac") << true;
        QTest::newRow("code page 1250 text")
            << QByteArray("P\xf8\xedli\x9a") << latin(u"P\u00f8\u00edli\u0161") << true;
        // A multi-byte character on each side of the boundary of the laid-out pieces.
        for (int offset : {8189, 8190, 8191, 8192, 8193}) {
            const QByteArray b = QByteArray(offset, 'a') + "\xe2\x82\xac" + QByteArray(100, 'b');
            QTest::addRow("euro sign at byte %d", offset) << b << QString::fromUtf8(b) << false;
        }
        const QByteArray cont = QByteArray(8190, 'a') + QByteArray(8, '\x80') + "z";
        QTest::newRow("continuation bytes across the boundary")
            << cont << QString(8190, QLatin1Char('a')) + QString(8, QChar(0x20AC)) + QLatin1Char('z') << true;
        // The whole line is read one way, though its first piece alone is UTF-8.
        const QByteArray late = "\xc3\xa7" + QByteArray(9000, 'a') + "\xe7";
        QTest::newRow("a stray byte past the first piece")
            << late << latin(u"\u00c3\u00a7") + QString(9000, QLatin1Char('a')) + QChar(0xE7) << true;
        QTest::newRow("right-to-left override") << QByteArray("abc\xe2\x80\xae"
                                                              "fed")
                                                << QStringLiteral("abc<U+202E>fed") << false;
        QTest::newRow("isolate and marks") << QByteArray("\xe2\x81\xa7x\xe2\x81\xa9\xe2\x80\x8f")
                                           << QStringLiteral("<U+2067>x<U+2069><U+200F>") << false;
        // One line of the server, not two rows that look like two lines.
        QTest::newRow("line separator") << QByteArray("um\xe2\x80\xa8"
                                                      "dois")
                                        << QStringLiteral("um<U+2028>dois") << false;
        QTest::newRow("paragraph separator") << QByteArray("um\xe2\x80\xa9"
                                                           "dois")
                                             << QStringLiteral("um<U+2029>dois") << false;
        // Nothing hidden in a line.
        QTest::newRow("zero-width characters")
            << QByteArray("\xef\xbb\xbf"
                          "adm\xe2\x80\x8bin\xe2\x80\x8c\xe2\x80\x8d\xe2\x81\xa0\xc2\xad")
            << QStringLiteral("<U+FEFF>adm<U+200B>in<U+200C><U+200D><U+2060><U+00AD>") << false;
    }
    void bytesShownAsText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QFETCH(bool, cp1252);
        if (cp1252 && console_text::ansiCodePage() != 1252)
            QSKIP("the system's ANSI code page is not 1252");
        showView();
        auto lines = std::make_shared<TConsoleLines>();
        lines->Add(bytes);
        lines->Add("depois");
        view->assignLines(lines);
        view->setFocus();
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(view->selectedText(), expected + QStringLiteral("\ndepois"));
        QCOMPARE(QGuiApplication::clipboard()->text(), expected + QStringLiteral("\ndepois"));
        QTRY_VERIFY(view->visibleText().endsWith(QStringLiteral("\ndepois")));
        const QString shown = view->visibleText();
        if (bytes.size() < 100)
            QCOMPARE(shown, expected + QStringLiteral("\ndepois"));
        for (const QString &text : {shown, QGuiApplication::clipboard()->text()}) {
            QVERIFY(!text.contains(QChar(0xFFFD)));
            for (const QChar c : text)
                QVERIFY(c != QChar::LineSeparator && c != QChar::ParagraphSeparator &&
                        c.category() != QChar::Other_Format);
        }
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view.get());
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Value), shown);
        // Walk the whole text by characters; every step must land somewhere sane.
        QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        for (int i = 0; i < std::min<int>(expected.size(), 40); ++i)
            QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
        QVERIFY(expected.startsWith(view->selectedText()));
    }

    void accessibleText()
    {
        showView();
        view->setAccessibleName(QStringLiteral("Iniciar"));
        auto lines = makeLines(200);
        view->assignLines(lines);
        QTRY_VERIFY(view->visibleText().endsWith(lineText(199)));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view.get());
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QVERIFY(iface->state().readOnly);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Iniciar"));
        QAccessibleTextInterface *text = iface->textInterface();
        QVERIFY(text);
        const QString shown = text->text(0, text->characterCount());
        QCOMPARE(shown, view->visibleText());
        QVERIFY(shown.endsWith(lineText(199)));
        QCOMPARE(iface->text(QAccessible::Value), shown);

        QCOMPARE(text->selectionCount(), 0);
        view->setSelection(199, 0, 199, 5);
        QCOMPARE(text->selectionCount(), 1);
        int s = -1, e = -1;
        text->selection(0, &s, &e);
        QCOMPARE(shown.mid(s, e - s), QStringLiteral("linha"));
        // Selecting through the interface selects in the view.
        text->setSelection(0, static_cast<int>(shown.size()) - 3, static_cast<int>(shown.size()));
        QCOMPARE(view->selectedText(), QStringLiteral("199"));
    }
};

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
