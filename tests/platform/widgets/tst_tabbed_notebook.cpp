// The notebook whose frame is copied from a picture, on a real X server in
// Fusion: on the screen it shows what a QTabWidget beside it shows, and its
// paint hands nothing to Qt's global pool (with every thread of the pool held,
// it still ends).
#include <QApplication>
#include <QAtomicInt>
#include <QImage>
#include <QScreen>
#include <QSemaphore>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>
#include <QWindow>

#include "platform/widgets/tabbed_notebook.h"
#include "tests/common/patience.h"

namespace {

constexpr QSize kNotebookSize(300, 132);

void addPages(QTabWidget *notebook, int pages)
{
    const QString captions[] = {QStringLiteral("Sobre..."), QStringLiteral("Configurações"),
                                QStringLiteral("Log/Erros")};
    notebook->resize(kNotebookSize);
    for (int i = 0; i < pages; ++i)
        notebook->addTab(new QWidget, captions[i]);
    // With one page the tab bar is hidden: only the notebook's own paint is left.
    notebook->setTabBarAutoHide(true);
}

// A TTabbedNotebook and a QTabWidget side by side, at places whole in the
// screen's pixels at 1.25 too, below the other tests' windows.
struct Window
{
    explicit Window(QTabWidget::TabPosition position, int pages = 3)
    {
        for (QTabWidget *notebook : {static_cast<QTabWidget *>(copied), plain}) {
            addPages(notebook, pages);
            notebook->setTabPosition(position);
        }
        plain->move(kNotebookSize.width() + 8, 0);
        top.setFixedSize(2 * kNotebookSize.width() + 8, kNotebookSize.height());
        top.move(200, 680);
    }

    // The area of one notebook as the screen shows it.
    QImage onScreen(const QWidget *notebook) const
    {
        const QImage window = top.screen()->grabWindow(top.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const qreal ratio = top.devicePixelRatioF();
        return window.copy(QRect(notebook->pos() * ratio, notebook->size() * ratio));
    }

    QWidget top;
    TTabbedNotebook *copied = new TTabbedNotebook(&top);
    QTabWidget *plain = new QTabWidget(&top);
};

// Shown, exposed, and painted again once the pool has made its pictures.
bool showAndSettle(Window &window)
{
    window.top.show();
    if (!QTest::qWaitForWindowExposed(&window.top, patience::kWait))
        return false;
    QThreadPool::globalInstance()->waitForDone();
    window.top.repaint();
    return true;
}

// Holds every thread of Qt's global pool until released, each at most until
// a deadline, so that a paint waiting for the pool ends in any case.
class PoolHold final
{
public:
    PoolHold() : count_(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < count_; ++i)
            QThreadPool::globalInstance()->start([this] {
                started_.release();
                if (!released_.tryAcquire(1, patience::kWait))
                    timedOut_.ref();
            });
        started_.acquire(count_);
    }
    ~PoolHold() { QThreadPool::globalInstance()->waitForDone(); }
    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;

    // How many of the threads were still held when their deadline came.
    int release()
    {
        released_.release(count_);
        QThreadPool::globalInstance()->waitForDone();
        return timedOut_.loadRelaxed();
    }

private:
    const int count_;
    QSemaphore started_;
    QSemaphore released_;
    QAtomicInt timedOut_;
};

} // namespace

class tst_TabbedNotebook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void showsWhatQTabWidgetShows_data()
    {
        QTest::addColumn<QTabWidget::TabPosition>("position");
        QTest::newRow("tabs above") << QTabWidget::North;
        QTest::newRow("tabs below") << QTabWidget::South;
        QTest::newRow("tabs on the left") << QTabWidget::West;
    }
    void showsWhatQTabWidgetShows()
    {
        QFETCH(QTabWidget::TabPosition, position);
        Window window(position);
        QVERIFY(showAndSettle(window));
        QCOMPARE(window.onScreen(window.copied), window.onScreen(window.plain));
    }

    void paintLeavesThePoolAlone()
    {
        Window window(QTabWidget::North, 1);
        QVERIFY(showAndSettle(window));
        PoolHold hold;
        window.copied->repaint();
        QCOMPARE(hold.release(), 0);
        // Painted from the picture, then: the same pixels again.
        QCOMPARE(window.onScreen(window.copied), window.onScreen(window.plain));
    }
};

QTEST_MAIN(tst_TabbedNotebook)
#include "tst_tabbed_notebook.moc"
