// The default error report: the text rule, the box, failures inside handlers
// and at the event dispatch, and a failure while the window is created.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "app/principal.h"
#include "app/startup.h"
#include "platform/system/exception.h"
#include "platform/widgets/error_report.h"

namespace {

struct SeenBox
{
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString objectName;
    int buttons = 0;
};

// Waits for the error box from within its modal loop, notes what it shows and
// presses OK.
void answerNextBox(SeenBox *seen)
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QAbstractButton *ok = box ? box->button(QMessageBox::Ok) : nullptr;
        // A box is shown before it is laid out; until then its button has no
        // height and a click misses it.
        if (!ok || !ok->isVisible() || ok->rect().isEmpty())
            return;
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->objectName = box->objectName();
        seen->buttons = int(box->buttons().size());
        QTest::mouseClick(ok, Qt::LeftButton);
        timer->deleteLater();
    });
    timer->start(10);
}

// An object whose own event handling fails, outside any handler's guard.
class FailingReceiver final : public QObject
{
public:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw Exception(QStringLiteral("Failed at the dispatch"));
        return QObject::event(e);
    }
};

} // namespace

class tst_ErrorReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void displayText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ends in a letter")
            << QStringLiteral("Connection refused") << QStringLiteral("Connection refused.");
        QTest::newRow("ends in a quote") << QStringLiteral("Failed to set data for 'Edit4'")
                                         << QStringLiteral("Failed to set data for 'Edit4'");
        QTest::newRow("ends in a full stop") << QStringLiteral("Done.") << QStringLiteral("Done.");
        QTest::newRow("ends in a digit") << QStringLiteral("Error 5") << QStringLiteral("Error 5.");
        QTest::newRow("ends in '/' (after '.')") << QStringLiteral("C:/") << QStringLiteral("C:/.");
        QTest::newRow("ends in '-' (before '.')") << QStringLiteral("port -") << QStringLiteral("port -");
        QTest::newRow("ends in ')'") << QStringLiteral("(none)") << QStringLiteral("(none)");
        QTest::newRow("ends in '!'") << QStringLiteral("Stop!") << QStringLiteral("Stop!");
        QTest::newRow("ends in an accented letter")
            << QStringLiteral("Configurações") << QStringLiteral("Configurações.");
        QTest::newRow("ends in a blank") << QStringLiteral("text ") << QStringLiteral("text ");
        QTest::newRow("empty") << QString() << QString();
    }

    void displayText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(error_report::displayText(message), shown);
    }

    void failureEndsTheHandler_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Exception, quote at the end") << 0 << QStringLiteral("Failed to set data for 'Edit1'");
        QTest::newRow("Exception, letter at the end") << 1 << QStringLiteral("Connection refused.");
        QTest::newRow("std::runtime_error") << 2 << QStringLiteral("disk full.");
        QTest::newRow("not a std::exception") << 3 << QStringLiteral("Uma falha inesperada encerrou a operação.");
    }

    void failureEndsTheHandler()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        QStringList steps;
        SeenBox box;
        answerNextBox(&box);
        error_report::guarded([&] {
            steps << QStringLiteral("first");
            switch (kind) {
            case 0: throw Exception(QStringLiteral("Failed to set data for 'Edit1'"));
            case 1: throw Exception(QStringLiteral("Connection refused"));
            case 2: throw std::runtime_error("disk full");
            default: throw 42;
            }
            steps << QStringLiteral("second");
        });
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("Quintrel"));
        QCOMPARE(box.text, shown);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.objectName, QStringLiteral("ErrorBox"));
        QCOMPARE(box.buttons, 1);
        QCOMPARE(steps, QStringList{QStringLiteral("first")});
    }

    // A failure that escapes every guard is caught where the event is
    // dispatched, shown the same way, and the program goes on.
    void failureAtTheDispatch()
    {
        FailingReceiver receiver;
        SeenBox box;
        answerNextBox(&box);
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        QTRY_VERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("Quintrel"));
        QCOMPARE(box.text, QStringLiteral("Failed at the dispatch."));
        // The program carries on: events are still delivered.
        bool delivered = false;
        QTimer::singleShot(0, &receiver, [&] { delivered = true; });
        QTRY_VERIFY(delivered);
    }

    // The destruction handler runs after the message loop has ended; its error
    // box must still show and wait for OK.
    void boxAfterTheLoopEnded()
    {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QApplication::exec();
        SeenBox box;
        answerNextBox(&box);
        error_report::guarded([] { throw Exception(QStringLiteral("Failed in FormDestroy")); });
        QVERIFY(box.seen);
        QCOMPARE(box.text, QStringLiteral("Failed in FormDestroy."));
    }

    // With the main window hidden in the tray the box is the only window;
    // dismissing it does not end the program.
    void boxAloneDoesNotQuit()
    {
        bool quit = false;
        const auto c = connect(qApp, &QCoreApplication::aboutToQuit, this, [&] { quit = true; });
        SeenBox box;
        answerNextBox(&box);
        error_report::show(QStringLiteral("alone"));
        QVERIFY(box.seen);
        QTest::qWait(0);
        QVERIFY(!quit);
        disconnect(c);
    }

    void failureWhileTheWindowIsCreated()
    {
        SeenBox box;
        answerNextBox(&box);
        bool created = false;
        const int code = startup::run([&]() -> std::unique_ptr<TForm1> {
            auto form = std::make_unique<TForm1>();
            created = true;
            throw Exception(QStringLiteral("A imagem 'about.jpg' está danificada: Not a JPEG file"));
        });
        QCOMPARE(code, 1);
        QVERIFY(created);
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("Quintrel"));
        QCOMPARE(box.text, QStringLiteral("A imagem 'about.jpg' está danificada: Not a JPEG file."));
        QCOMPARE(Form1, nullptr);
        // The window was never shown, and nothing of it is left.
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<TForm1 *>(w), "the window outlived a failed start");
    }
};

int main(int argc, char **argv)
{
    QTemporaryDir config;
    QTemporaryDir state;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    TApplication app(argc, argv);
    tst_ErrorReport test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_error_report.moc"
