// The tray component on a real notification area (trayer), clicked with xdotool.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "platform/tray_icon/tray_icon.h"
#include "tests/common/tray_session.h"

namespace {

// One flat colour, so that the middle pixel tells the icon apart even if the tray scales the
// picture.
QIcon solid(Qt::GlobalColor c)
{
    QPixmap p(16, 16);
    p.fill(c);
    return QIcon(p);
}

// What the screen shows in the middle of the icon.
QColor onScreen(const QRect &r)
{
    // Window 0 stands for the whole screen, so this sees what the tray really painted and not what
    // the component believes. A failed grab gives an invalid colour, which equals none of the
    // expected ones, and the retrying comparisons go on trying.
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

} // namespace

class TstTrayIcon final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(TTrayIcon::areaAvailable()); }

    void init()
    {
        icon = std::make_unique<TTrayIcon>();
        icon->Icon()->Assign(solid(Qt::red));
    }
    void cleanup() { icon.reset(); }

    void activeAddsWithCurrentPictureAndRemoves()
    {
        QVERIFY(!icon->Active());
        QVERIFY(icon->geometry().isEmpty());
        // The picture at the moment of adding counts, not the one at creation.
        icon->Icon()->Assign(solid(Qt::blue));
        icon->SetActive(true);
        QVERIFY(icon->Active());
        // Docked once the tray shows it where Qt says it is.
        QTRY_COMPARE(onScreen(icon->geometry()), QColor(Qt::blue));
        const QRect where = icon->geometry();
        QCOMPARE(icon->shownIcon().cacheKey(), icon->Icon()->Icon().cacheKey());
        QVERIFY(icon->ToolTip.isEmpty());

        icon->SetActive(true); // again: nothing
        QVERIFY(icon->Active());
        QCOMPARE(icon->geometry(), where);

        icon->SetActive(false);
        QVERIFY(!icon->Active());
        QTRY_VERIFY(onScreen(where) != QColor(Qt::blue));
        icon->SetActive(false);
        QVERIFY(!icon->Active());
    }

    void shownIconFollowsItsPicture()
    {
        icon->SetActive(true);
        QTRY_COMPARE(onScreen(icon->geometry()), QColor(Qt::red));
        icon->Icon()->Assign(solid(Qt::green));
        QTRY_COMPARE(onScreen(icon->geometry()), QColor(Qt::green));
        QCOMPARE(icon->shownIcon().cacheKey(), icon->Icon()->Icon().cacheKey());
    }

    void destroyingRemovesTheIcon()
    {
        icon->SetActive(true);
        QTRY_COMPARE(onScreen(icon->geometry()), QColor(Qt::red));
        const QRect where = icon->geometry();
        icon.reset();
        QTRY_VERIFY(onScreen(where) != QColor(Qt::red));
    }

    // Every action ends with a right click as a marker: once its event is in,
    // whatever the action raised is in too.
    void mouseTable_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("doubleClicks");
        QTest::addColumn<int>("rightClicks");
        QTest::newRow("left click") << "click1" << 1 << 0 << 1;
        QTest::newRow("left double-click") << "double1" << 2 << 1 << 1;
        QTest::newRow("right click") << "click3" << 0 << 0 << 2;
        QTest::newRow("middle click") << "click2" << 0 << 0 << 1;
        QTest::newRow("left press, not released") << "down1" << 0 << 0 << 1;
        QTest::newRow("pointer moved over the icon") << "move" << 0 << 0 << 1;
    }
    void mouseTable()
    {
        QFETCH(QString, action);
        QFETCH(int, clicks);
        QFETCH(int, doubleClicks);
        QFETCH(int, rightClicks);

        icon->SetActive(true);
        QTRY_COMPARE(onScreen(icon->geometry()), QColor(Qt::red));
        const QRect where = icon->geometry();
        QSignalSpy click(icon.get(), &TTrayIcon::OnClick);
        QSignalSpy dbl(icon.get(), &TTrayIcon::OnDblClick);
        QSignalSpy right(icon.get(), &TTrayIcon::OnRightClick);
        const QPoint centre = where.center();
        traySession->moveTo(centre);

        if (action == u"click1")
            traySession->click(1);
        else if (action == u"double1")
            traySession->click(1, 2);
        else if (action == u"click3")
            traySession->click(3);
        else if (action == u"click2")
            traySession->click(2);
        else if (action == u"down1")
            traySession->press(1);
        else if (action == u"move")
            traySession->moveTo(centre + QPoint(2, 1));
        traySession->click(3);

        QTRY_COMPARE(right.count(), rightClicks);
        QCOMPARE(click.count(), clicks);
        QCOMPARE(dbl.count(), doubleClicks);
        for (const auto &args : std::as_const(right)) {
            QCOMPARE(args.at(0).value<QObject *>(), icon.get());
            QCOMPARE(args.at(1).value<Qt::MouseButton>(), Qt::RightButton);
            QCOMPARE(args.at(2).value<Qt::KeyboardModifiers>(), Qt::KeyboardModifiers());
            QVERIFY(where.contains(args.at(3).toPoint()));
        }
        for (const auto &args : std::as_const(click))
            QCOMPARE(args.at(0).value<QObject *>(), icon.get());

        if (action == u"down1") {
            // The release, not the press, is the click.
            traySession->release(1);
            QTRY_COMPARE(click.count(), 1);
        }
    }

private:
    // Owned through a pointer so that init can replace it for every test and
    // destroyingRemovesTheIcon can end it early.
    std::unique_ptr<TTrayIcon> icon;
};

TRAY_TEST_MAIN(TstTrayIcon, true)
#include "tst_tray_icon.moc"
