// What the application object is made with: the program's name, and the
// program's preference of window system right after it, only where the
// operator has chosen none with QT_QPA_PLATFORM; nothing else of the command
// line, so that Qt's own options change nothing.
#include <QTest>

#include "app/window_system.h"

using Args = QList<QByteArray>;

class TstWindowSystem final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void arguments_data()
    {
        QTest::addColumn<Args>("given");
        QTest::addColumn<bool>("environment");     // QT_QPA_PLATFORM set
        QTest::addColumn<QByteArray>("preferred"); // empty: none
        QTest::addColumn<Args>("expected");
        const QByteArray x11 = "xcb;wayland";
        QTest::newRow("nothing chosen") << Args{"quintrel"} << false << x11 << Args{"quintrel", "-platform", x11};
        QTest::newRow("QT_QPA_PLATFORM set") << Args{"quintrel"} << true << x11 << Args{"quintrel"};
        QTest::newRow("no preference") << Args{"quintrel"} << false << QByteArray() << Args{"quintrel"};
        QTest::newRow("no arguments at all") << Args{} << false << x11 << Args{};
        // Qt's options on the command line go no further.
        QTest::newRow("-reverse, -style")
            << Args{"quintrel", "-reverse", "-style", "Windows"} << false << x11 << Args{"quintrel", "-platform", x11};
        QTest::newRow("-stylesheet, QT_QPA_PLATFORM set")
            << Args{"quintrel", "-stylesheet", "red.qss"} << true << x11 << Args{"quintrel"};
        QTest::newRow("--reverse, no preference")
            << Args{"quintrel", "--reverse"} << false << QByteArray() << Args{"quintrel"};
        QTest::newRow("-platform given") << Args{"quintrel", "-platform", "wayland"} << false << x11
                                         << Args{"quintrel", "-platform", x11};
    }
    void arguments()
    {
        QFETCH(Args, given);
        QFETCH(bool, environment);
        QFETCH(QByteArray, preferred);
        QFETCH(Args, expected);
        const std::optional<QByteArray> preference = preferred.isEmpty() ? std::nullopt
                                                                         : std::optional<QByteArray>(preferred);
        QCOMPARE(window_system::arguments(given, environment, preference), expected);
    }

    // What the application object is made with: argc and argv as main's, argv
    // ending with a null pointer.
    void argumentVector()
    {
        window_system::ArgumentVector args(Args{"quintrel", "-platform", "xcb;wayland"});
        QCOMPARE(args.argc(), 3);
        // Wrapped in QByteArray so that the characters are compared, not the pointers.
        QCOMPARE(QByteArray(args.argv()[0]), QByteArray("quintrel"));
        QCOMPARE(QByteArray(args.argv()[2]), QByteArray("xcb;wayland"));
        QCOMPARE(args.argv()[3], nullptr);
    }
};

// Runs without an application object, since the arguments are prepared before one is made.
QTEST_APPLESS_MAIN(TstWindowSystem)
#include "tst_window_system.moc"
