// The window system the application object is asked for: the program's
// preference goes in right after the program's name, and only where the
// operator has chosen none.
#include <QTest>

#include "app/window_system.h"

using Args = QList<QByteArray>;

// Checks how the platform preference is merged into the command line, and the argc/argv form of
// the result. Each table row gives the arguments, whether the environment has chosen a platform,
// and a preference. The whole resulting list is compared, so order counts as well as content.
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
        // The preference is a single argument, semicolon included: one argument becomes three.
        QTest::newRow("nothing chosen") << Args{"quintrel"} << false << x11 << Args{"quintrel", "-platform", x11};
        // The pair goes in at positions 1 and 2, moving "-style" from 1 to 3.
        QTest::newRow("before the program's own arguments") << Args{"quintrel", "-style", "fusion"} << false << x11
                                                            << Args{"quintrel", "-platform", x11, "-style", "fusion"};
        // The environment's choice is passed as a flag, so the test need not set the variable
        // itself.
        QTest::newRow("QT_QPA_PLATFORM set") << Args{"quintrel"} << true << x11 << Args{"quintrel"};
        QTest::newRow("-platform given") << Args{"quintrel", "-platform", "wayland"} << false << x11
                                         << Args{"quintrel", "-platform", "wayland"};
        QTest::newRow("--platform given")
            << Args{"quintrel", "--platform", "wayland"} << false << x11 << Args{"quintrel", "--platform", "wayland"};
        // The option must match as a whole, not by its beginning, so "-platformx" does not
        // suppress the preference.
        QTest::newRow("a value that only looks like it")
            << Args{"quintrel", "-platformx"} << false << x11 << Args{"quintrel", "-platform", x11, "-platformx"};
        QTest::newRow("no preference") << Args{"quintrel"} << false << QByteArray() << Args{"quintrel"};
        // With no program name to follow, nothing is inserted and the list stays empty.
        QTest::newRow("no arguments at all") << Args{} << false << x11 << Args{};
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
