// The line store: every line comes back as it went in, whatever the mix of
// lengths, across the edges of its chunks and index blocks.
#include <QTest>

#include "platform/console_lines.h"

Q_DECLARE_METATYPE(QList<qsizetype>)

class TestConsoleLines : public QObject
{
    Q_OBJECT

    static QByteArray lineOf(qsizetype i, qsizetype length)
    {
        QByteArray b(length, 'a' + static_cast<char>(i % 26));
        if (length > 0)
            b[0] = static_cast<char>('0' + i % 10);
        return b;
    }

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QList<qsizetype>>("lengths"); // {length, repeat} pairs
        QTest::addColumn<bool>("batch");
        constexpr qsizetype MiB = 1 << 20;
        for (bool batch : {false, true}) {
            const char *how = batch ? "batch" : "one by one";
            QTest::addRow("empty lines only, %s", how) << QList<qsizetype>{0, 5} << batch;
            QTest::addRow("80-byte lines past an index block, %s", how) << QList<qsizetype>{79, 70000} << batch;
            QTest::addRow("chunk filled exactly, then more, %s", how)
                << QList<qsizetype>{MiB, 2, 0, 3, 10, 2} << batch;
            QTest::addRow("one byte over a chunk, %s", how) << QList<qsizetype>{MiB, 2, 1, 1, 7, 1} << batch;
            QTest::addRow("a line longer than a chunk between short ones, %s", how)
                << QList<qsizetype>{5, 3, 5 * MiB + 3, 1, 0, 1, 5, 3} << batch;
            // 2 MiB less one byte and then one byte add up to exactly 2 MiB, so the four empty
            // lines start right at that edge, and the last line has to come after them intact.
            QTest::addRow("empty lines at the end of a chunk, %s", how)
                << QList<qsizetype>{2 * MiB - 1, 1, 1, 1, 0, 4, 9, 1} << batch;
        }
    }
    void roundTrip()
    {
        QFETCH(QList<qsizetype>, lengths);
        QFETCH(bool, batch);
        QList<QByteArray> expected;
        // The index runs on across the pairs, so a line keeps its own pattern wherever its pair
        // stands.
        for (qsizetype k = 0; k + 1 < lengths.size(); k += 2)
            for (qsizetype r = 0; r < lengths[k + 1]; ++r)
                expected << lineOf(expected.size(), lengths[k]);
        TConsoleLines lines;
        if (batch) {
            // In uneven batches, as reads of a pipe would bring them.
            std::vector<QByteArrayView> views(expected.begin(), expected.end());
            // The step grows 1, 4, 13, 40, 121, 364 and then wraps to 93, so batches of many sizes
            // meet the edges; min trims the last one. The views point into expected, which must
            // stay unchanged meanwhile.
            for (std::size_t from = 0, step = 1; from < views.size(); from += step, step = step * 3 % 1000 + 1)
                lines.AddBatch(views.data() + from, static_cast<qsizetype>(std::min(step, views.size() - from)));
        } else {
            for (const QByteArray &l : expected)
                lines.Add(l);
        }
        QCOMPARE(lines.Count(), expected.size());
        // Only the content counts, with nothing added per line: five empty lines are 0 bytes.
        std::uint64_t bytes = 0;
        for (const QByteArray &l : expected)
            bytes += static_cast<std::uint64_t>(l.size());
        QCOMPARE(lines.Bytes(), bytes);
        // Matches are counted because a failing QCOMPARE inside the lambda would leave only the
        // lambda. A skipped or altered line makes the count fall short.
        qsizetype seen = 0;
        lines.ForEach(0, lines.Count(), [&](qsizetype i, QByteArrayView v) {
            if (v == expected[i])
                ++seen;
        });
        QCOMPARE(seen, expected.size());
        // Direct access at both ends, beside the walk through ForEach.
        QCOMPARE(lines[expected.size() - 1], expected.last());
        QCOMPARE(lines[0], expected.first());
    }
};

QTEST_GUILESS_MAIN(TestConsoleLines)
#include "tst_console_lines.moc"
