// Where the window goes at its first showing: centred by its outer size with
// whole-number halves, never past the screen's top-left corner.
#include <QTest>

#include "app/placement.h"

// Checks the placement arithmetic on plain rectangles, sizes and margins. Each test function runs
// once per row of the function with its name plus _data, and fetches the columns by the same names
// and types. The first pair expects the outer corner, the second the client's corner inside the
// frame.
class tst_Placement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void centred_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QSize>("outer");
        QTest::addColumn<QPoint>("expected");
        // The room left is 881 x 709, halved to 440 and 354.
        QTest::newRow("1280x1024") << QRect(0, 0, 1280, 1024) << QSize(399, 315) << QPoint(440, 354);
        QTest::newRow("odd room rounds down") << QRect(0, 0, 800, 600) << QSize(399, 315) << QPoint(200, 142);
        QTest::newRow("exactly fits") << QRect(0, 0, 399, 315) << QSize(399, 315) << QPoint(0, 0);
        // The room is -1 both ways, and the corner must stay at 0.
        QTest::newRow("one pixel short") << QRect(0, 0, 398, 314) << QSize(399, 315) << QPoint(0, 0);
        // Each axis is limited by itself: x stops at 0 while y is still centred.
        QTest::newRow("narrow screen") << QRect(0, 0, 320, 1024) << QSize(399, 315) << QPoint(0, 354);
        QTest::newRow("low screen") << QRect(0, 0, 1280, 240) << QSize(399, 315) << QPoint(440, 0);
        QTest::newRow("tiny screen") << QRect(0, 0, 100, 80) << QSize(399, 315) << QPoint(0, 0);
        // The screen's own corner counts: 1920 + 440 = 2360.
        QTest::newRow("primary right of another") << QRect(1920, 0, 1280, 1024) << QSize(399, 315) << QPoint(2360, 354);
        QTest::newRow("small primary right of another")
            << QRect(1920, 100, 200, 200) << QSize(399, 315) << QPoint(1920, 100);
    }

    void centred()
    {
        QFETCH(QRect, screen);
        QFETCH(QSize, outer);
        QFETCH(QPoint, expected);
        QCOMPARE(placement::centred(screen, outer), expected);
    }

    // By the frame the system drew: the client's corner, the frame kept inside.
    void clientCentred_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QSize>("client");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QPoint>("expected");
        const QSize client(397, 294);
        // Left, top, right, bottom: 397 + 4 + 4 and 294 + 23 + 4.
        const QMargins frame(4, 23, 4, 4); // outer 405 x 321
        // Half of 875 is 437, plus the left margin 4; half of 703 is 351, plus the top margin 23.
        QTest::newRow("smaller") << QRect(0, 0, 1280, 1024) << client << frame << QPoint(441, 374);
        QTest::newRow("equal") << QRect(0, 0, 405, 321) << client << frame << QPoint(4, 23);
        QTest::newRow("larger") << QRect(0, 0, 320, 240) << client << frame << QPoint(4, 23);
        QTest::newRow("wider only") << QRect(0, 0, 320, 1024) << client << frame << QPoint(4, 374);
        QTest::newRow("no frame") << QRect(0, 0, 1280, 1024) << client << QMargins() << QPoint(441, 365);
        QTest::newRow("not at the origin, smaller")
            << QRect(1920, 100, 1280, 1024) << client << frame << QPoint(2361, 474);
        // The limit is the screen's corner, not zero: -320 + 4 and -240 + 23.
        QTest::newRow("not at the origin, larger")
            << QRect(-320, -240, 320, 240) << client << frame << QPoint(-316, -217);
    }

    void clientCentred()
    {
        QFETCH(QRect, screen);
        QFETCH(QSize, client);
        QFETCH(QMargins, frame);
        QFETCH(QPoint, expected);
        QCOMPARE(placement::clientCentred(screen, client, frame), expected);
    }
};

QTEST_APPLESS_MAIN(tst_Placement)
#include "tst_placement.moc"
