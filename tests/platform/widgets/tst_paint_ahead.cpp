// The texts of a window's first paint drawn ahead while the window manager maps
// it, on a real X server: the screen shows what a twin window painted without
// it shows, nothing is painted off-screen once the window is exposed, each
// shown text is painted ahead once and a widget deleted or hidden before its
// turn is passed over.
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <vector>

#include "platform/widgets/paint_ahead.h"
#include "tests/common/patience.h"

namespace {

// A label away from its window's corner that counts its paints into a picture
// of its own (drawn at the picture's origin, not at its place in the window),
// and those of them made while its window was exposed.
class Probe final : public QLabel
{
public:
    Probe(const QString &text, QWidget *parent) : QLabel(text, parent) {}

    int offScreen = 0;
    int offScreenAfterExposure = 0;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QPainter sample(this);
        const bool atOrigin = sample.deviceTransform().isIdentity();
        sample.end();
        if (atOrigin) {
            ++offScreen;
            const QWindow *handle = window()->windowHandle();
            if (handle && handle->isExposed())
                ++offScreenAfterExposure;
        }
        QLabel::paintEvent(e);
    }
};

// A window of texts in three faces and sizes, a button and a group holding two
// of the labels.
struct Window
{
    Window()
    {
        top.setFixedSize(300, 200);
        auto *group = new QGroupBox(QStringLiteral("Serviços"), &top);
        group->setGeometry(10, 90, 280, 100);
        probes = {new Probe(QStringLiteral("Quintrel"), &top), new Probe(QStringLiteral("por Equipe"), &top),
                  new Probe(QStringLiteral("HTTP"), group), new Probe(QStringLiteral("WebDAV"), group)};
        probes[0]->setFont(QFont(QStringLiteral("Verdana"), 16, QFont::Bold));
        probes[0]->setGeometry(10, 10, 200, 30);
        probes[1]->setFont(QFont(QStringLiteral("Courier New"), 10));
        probes[1]->setGeometry(10, 45, 200, 20);
        probes[2]->setGeometry(10, 25, 100, 20);
        probes[3]->setGeometry(10, 50, 100, 20);
        (new QPushButton(QStringLiteral("Iniciar"), &top))->setGeometry(210, 10, 80, 25);
        top.move(100, 100);
    }

    QImage onScreen() const
    {
        return top.screen()->grabWindow(top.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    QWidget top;
    std::vector<QPointer<Probe>> probes;
};

} // namespace

class tst_PaintAhead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstPaintAsWithout()
    {
        QImage without;
        {
            Window twin;
            twin.top.show();
            QVERIFY(QTest::qWaitForWindowActive(&twin.top, patience::kWait));
            without = twin.onScreen();
        }
        Window window;
        window.top.show();
        paint_ahead::start(&window.top);
        QVERIFY(QTest::qWaitForWindowActive(&window.top, patience::kWait));
        QCOMPARE(window.onScreen(), without);
        for (const QPointer<Probe> &probe : window.probes)
            QCOMPARE(probe->offScreenAfterExposure, 0);
    }

    // Never shown on the screen, so that nothing ends the painting ahead but
    // its last widget: each shown one is painted once, the others passed over.
    void eachShownOnce_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("all shown") << QString();
        QTest::newRow("one deleted before its turn") << QStringLiteral("delete");
        QTest::newRow("one hidden before its turn") << QStringLiteral("hide");
    }
    void eachShownOnce()
    {
        QFETCH(QString, change);
        Window window;
        window.top.setAttribute(Qt::WA_DontShowOnScreen);
        window.top.show();
        paint_ahead::start(&window.top);
        // The first in the order of painting: inside the group, made first.
        const QPointer<Probe> first = window.probes[2];
        if (change == u"delete")
            delete first.data();
        else if (change == u"hide")
            first->hide();
        for (const QPointer<Probe> &probe : window.probes)
            if (probe && probe != first)
                QTRY_COMPARE(probe->offScreen, 1);
        if (first)
            QCOMPARE(first->offScreen, change.isEmpty() ? 1 : 0);
        QTest::qWait(50); // a turn more would paint one again
        for (const QPointer<Probe> &probe : window.probes)
            if (probe)
                QCOMPARE(probe->offScreen, probe->isVisible() ? 1 : 0);
    }
};

QTEST_MAIN(tst_PaintAhead)
#include "tst_paint_ahead.moc"
