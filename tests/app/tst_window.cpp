// The main window on a real X server with a window manager (on Windows on a
// desktop with the system's shell): frame, placement,
// initial state, keyboard order, fonts, the about page, a failing handler and
// the one activation.
#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/placement.h"
#include "app/principal.h"
#include "app/startup.h"
#include "platform/system/exception.h"
#include "platform/tray_icon/tray_icon.h"
#include "platform/web_browser/web_browser.h"
#include "platform/widgets/drawn_frame.h"
#include "platform/widgets/error_report.h"
#include "platform/widgets/jpeg_loader.h"
#include "platform/widgets/rich_edit.h"
#include "tests/common/patience.h"
#ifdef _WIN32
#include "tests/common/shell_desktop.h"
#else
#include "tests/common/window_session.h"
#endif

namespace {

// Why a label does not show its whole text in its box, in the face the system
// puts in place of the design's (empty when it does).
QString cutText(const QLabel *l)
{
    const QRect box = l->contentsRect();
    const int flags = int(l->alignment()) | (l->wordWrap() ? int(Qt::TextWordWrap) : 0);
    const QRect text = l->fontMetrics().boundingRect(box, flags, l->text());
    if (box.contains(text))
        return {};
    return QStringLiteral("\"%1\" needs %2 x %3 in a box of %4 x %5 (%6)")
        .arg(l->text())
        .arg(text.width())
        .arg(text.height())
        .arg(box.width())
        .arg(box.height())
        .arg(l->fontInfo().family());
}

// The window's frame as the system drew it where the system tells (Windows),
// else as Qt sees it (from the window manager's frame extents).
QRect drawnFrame(const QWidget *w)
{
    const std::optional<QMargins> margins = drawn_frame::margins(w->winId());
    return margins ? w->geometry().marginsAdded(*margins) : w->frameGeometry();
}

} // namespace

class tst_Window : public QObject
{
    Q_OBJECT

    std::unique_ptr<TForm1> form;

    // The keyboard order from "Iniciar" round to it again, by object names.
    QStringList tabRound(Qt::Key key)
    {
        form->Button6->setFocus();
        QStringList names;
        for (int i = 0; i < 40; ++i) {
            QWidget *focus = QApplication::focusWidget();
            if (!focus)
                return names << QStringLiteral("(no focus)");
            if (i > 0 && focus == form->Button6)
                break;
            // A notebook takes the focus on its row of tabs.
            names << (qobject_cast<QTabBar *>(focus) ? focus->parentWidget()->objectName() : focus->objectName());
            QTest::keyClick(focus, key == Qt::Key_Backtab ? Qt::Key_Tab : key,
                            key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        }
        return names;
    }

private Q_SLOTS:
    void init()
    {
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        startup::showFirstTime(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get(), patience::kWait));
    }

    void cleanup()
    {
        Form1 = nullptr;
        form.reset();
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName() + QStringLiteral(" is left on screen")));
    }

    void frame()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("Quintrel"));
        QCOMPARE(form->size(), QSize(397, 294));
        QCOMPARE(form->minimumSize(), QSize(397, 294));
        QCOMPARE(form->maximumSize(), QSize(397, 294));
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        // The background is the button face.
        QCOMPARE(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
    }

    void centredByItsFrame()
    {
        // Centred by the outer size, once the window manager has put the frame on.
        QTRY_VERIFY(form->frameGeometry().size() != form->size());
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QTRY_COMPARE(drawnFrame(form.get()).topLeft(), placement::centred(screen, drawnFrame(form.get()).size()));
    }

    void staysWhereItIsWhenShownAgain()
    {
        QTRY_VERIFY(form->frameGeometry().size() != form->size());
        const QPoint elsewhere(30, 40);
        form->move(elsewhere);
        QTRY_COMPARE(form->frameGeometry().topLeft(), elsewhere);
        form->hide();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get(), patience::kWait));
        QTRY_COMPARE(form->frameGeometry().topLeft(), elsewhere);
    }

    void initialState()
    {
        QCOMPARE(form->TabbedNotebook1->count(), 3);
        QCOMPARE(form->TabbedNotebook1->tabText(0), QStringLiteral("Sobre..."));
        QCOMPARE(form->TabbedNotebook1->tabText(1), QStringLiteral("Configurações"));
        QCOMPARE(form->TabbedNotebook1->tabText(2), QStringLiteral("Log/Erros"));
        QCOMPARE(form->TabbedNotebook1->currentIndex(), 0);
        QCOMPARE(form->TabbedNotebook2->count(), 2);
        QCOMPARE(form->TabbedNotebook2->tabText(0), QStringLiteral("Iniciar"));
        QCOMPARE(form->TabbedNotebook2->tabText(1), QStringLiteral("Parar"));
        QCOMPARE(form->TabbedNotebook2->currentIndex(), 0);

        const struct
        {
            QPushButton *button;
            const char *text;
            bool enabled;
        } row[] = {{form->Button6, "Iniciar", true},
                   {form->Button7, "Parar", false},
                   {form->Button4, "Esconder", true},
                   {form->Button8, "Fechar", true}};
        for (const auto &b : row) {
            QCOMPARE(b.button->text(), QString::fromUtf8(b.text));
            QCOMPARE(b.button->isEnabled(), b.enabled);
            QVERIFY(b.button->isVisible());
            // No default button: Enter does not press any of them.
            QVERIFY(!b.button->isDefault());
            QVERIFY(!b.button->autoDefault());
        }
        QVERIFY(!form->TrayIcon1->Active());
        QCOMPARE(form->RichEdit1->lineCount(), 0);
        // The focus is on "Iniciar".
        QTRY_COMPARE(QApplication::focusWidget(), form->Button6);
    }

    void keyboardOrder_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("pararEnabled");
        QTest::addColumn<QStringList>("order");
        const QStringList row{QStringLiteral("Button4"), QStringLiteral("Button8")};
        const QStringList start{QStringLiteral("Button6"), QStringLiteral("TabbedNotebook1")};
        QTest::newRow("Sobre...") << 0 << false << start + row;
        QTest::newRow("Configurações") << 1 << false
                                       << start + QStringList{QStringLiteral("Edit2"),   QStringLiteral("Button2"),
                                                              QStringLiteral("Edit3"),   QStringLiteral("Button3"),
                                                              QStringLiteral("Edit4"),   QStringLiteral("Edit5"),
                                                              QStringLiteral("Edit6"),   QStringLiteral("Button1"),
                                                              QStringLiteral("Button5"), QStringLiteral("Edit1"),
                                                              QStringLiteral("Edit7")} +
                                              row;
        QTest::newRow("Log/Erros") << 2 << false
                                   << start +
                                          QStringList{QStringLiteral("TabbedNotebook2"), QStringLiteral("RichEdit1")} +
                                          row;
        QTest::newRow("Parar enabled") << 0 << true
                                       << start + QStringList{QStringLiteral("Button4"), QStringLiteral("Button7"),
                                                              QStringLiteral("Button8")};
    }

    void keyboardOrder()
    {
        QFETCH(int, page);
        QFETCH(bool, pararEnabled);
        QFETCH(QStringList, order);
        form->TabbedNotebook1->setCurrentIndex(page);
        form->Button7->setEnabled(pararEnabled);
        QCOMPARE(tabRound(Qt::Key_Tab), order);
        // Backwards it is the same round the other way.
        QStringList backwards = order.mid(1);
        std::reverse(backwards.begin(), backwards.end());
        QCOMPARE(tabRound(Qt::Key_Backtab), QStringList{QStringLiteral("Button6")} + backwards);
    }

    // Enter and the keypad's Enter press the focused button as Space does, every
    // button of the window. None is a default button: in a field the same keys
    // press nothing.
    void keyPressesTheFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers();
        QTest::newRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers();
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
    }

    void keyPressesTheFocusedButton()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QVERIFY(form->Button1); // the pages behind, with their buttons
        form->Button7->setEnabled(true);
        QList<QPushButton *> buttons = form->findChildren<QPushButton *>();
        QStringList names;
        for (const QPushButton *b : buttons)
            names << b->objectName();
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("Button1"), QStringLiteral("Button2"), QStringLiteral("Button3"),
                                     QStringLiteral("Button4"), QStringLiteral("Button5"), QStringLiteral("Button6"),
                                     QStringLiteral("Button7"), QStringLiteral("Button8")}));
        // What a key presses, in place of the handlers.
        QStringList pressed;
        for (QPushButton *b : buttons) {
            disconnect(b, &QPushButton::clicked, nullptr, nullptr);
            connect(b, &QPushButton::clicked, this, [&pressed, b] { pressed << b->objectName(); });
        }
        const auto pageOf = [this](const QWidget *w) {
            for (int i = 0; i < form->TabbedNotebook1->count(); ++i)
                if (form->TabbedNotebook1->widget(i)->isAncestorOf(w))
                    return i;
            return form->TabbedNotebook1->currentIndex();
        };
        for (QPushButton *b : buttons) {
            pressed.clear();
            form->TabbedNotebook1->setCurrentIndex(pageOf(b));
            b->setFocus();
            QTRY_COMPARE(QApplication::focusWidget(), b);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
            QVERIFY2(pressed == QStringList{b->objectName()},
                     qPrintable(b->objectName() + QStringLiteral(" focused, pressed: ") + pressed.join(u' ')));
            QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));
        }
        pressed.clear();
        form->TabbedNotebook1->setCurrentIndex(pageOf(form->Edit2));
        form->Edit2->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), form->Edit2.get());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
        QCOMPARE(pressed, QStringList());
    }

    void fonts_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("bold");
        QTest::newRow("window") << "Form1"
                                << "MS Sans Serif" << 8 << false;
        QTest::newRow("Iniciar") << "Button6"
                                 << "MS Sans Serif" << 8 << false;
        QTest::newRow("Parar") << "Button7"
                               << "MS Sans Serif" << 8 << false;
        QTest::newRow("Fechar") << "Button8"
                                << "MS Sans Serif" << 8 << false;
        QTest::newRow("Esconder") << "Button4"
                                  << "Verdana" << 8 << false;
        QTest::newRow("a page's label") << "Label7"
                                        << "Verdana" << 8 << false;
        QTest::newRow("a settings field") << "Edit2"
                                          << "Verdana" << 8 << false;
        QTest::newRow("a group box") << "GroupBox4"
                                     << "Verdana" << 8 << false;
        QTest::newRow("the inner page viewer") << "WebBrowser1"
                                               << "Verdana" << 8 << false;
        QTest::newRow("title") << "Label5"
                               << "Verdana" << 16 << true;
        QTest::newRow("services hint") << "Label4"
                                       << "Verdana" << 10 << false;
    }

    void fonts()
    {
        QFETCH(QString, objectName);
        QFETCH(QString, family);
        QFETCH(int, points);
        QFETCH(bool, bold);
        QWidget *w = objectName == QStringLiteral("Form1") ? form.get() : form->findChild<QWidget *>(objectName);
        QVERIFY(w);
        QCOMPARE(w->font().family(), family);
        QCOMPARE(w->font().pointSize(), points);
        QCOMPARE(w->font().bold(), bold);
    }

    void tabCaptionsInTheWindowFont()
    {
        for (QTabWidget *notebook : {form->TabbedNotebook1, form->TabbedNotebook2.get()})
            QCOMPARE(notebook->tabBar()->font().family(), QStringLiteral("MS Sans Serif"));
    }

    void passwordShowsStars()
    {
        form->TabbedNotebook1->setCurrentIndex(1);
        form->Edit7->setFocus();
        // Whatever the first activation loaded from the store goes first.
        form->Edit7->clear();
        QTest::keyClicks(form->Edit7, QStringLiteral("segredo"));
        QCOMPARE(form->Edit7->text(), QStringLiteral("segredo"));
        QCOMPARE(form->Edit7->displayText(), QStringLiteral("*******"));
    }

    void aboutPage()
    {
        QVERIFY(form->Image1->hasScaledContents());
        QCOMPARE(form->Image1->size(), QSize(171, 234));
        // The whole picture (357 x 525) stretched into the box, as a label shows
        // the picture at its full size, but only the copy of the size shown is kept.
        const jpeg_loader::Result full = jpeg_loader::load(QStringLiteral(":/quintrel/about.jpg"));
        QVERIFY2(full.ok(), qPrintable(full.error));
        QCOMPARE(full.image.size(), QSize(357, 525));
        QLabel stretched;
        stretched.setScaledContents(true);
        stretched.setPixmap(QPixmap::fromImage(full.image));
        stretched.resize(form->Image1->size());
        const QImage shown = form->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown, stretched.grab().toImage().convertToFormat(QImage::Format_RGB32));
        QCOMPARE(form->Image1->pixmap().size(), shown.size());
        QCOMPARE(form->Label6->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(form->Label7->wordWrap());
        QVERIFY(form->Label7->alignment() & Qt::AlignRight);
        QVERIFY(form->Label8->wordWrap());
        QVERIFY(form->Label8->alignment() & Qt::AlignRight);
        // Every single-line label shows its whole text.
        for (QLabel *l : {form->Label6, form->Label9, form->Label10, form->Label11, form->Label12})
            QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->objectName()));
        // A click on the author line does nothing.
        QTest::mouseClick(form->Label6, Qt::LeftButton);
        QCOMPARE(form->TabbedNotebook1->currentIndex(), 0);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(QApplication::activeWindow(), form.get());
    }

    // Every label of the form shows its whole text in its box: the boxes are the
    // design's, the faces those the system puts in place of its faces.
    void labelsShowTheirWholeText()
    {
        QStringList cut;
        for (int i = 1; i <= 14; ++i) {
            const QString name = QStringLiteral("Label%1").arg(i);
            const auto *l = form->findChild<QLabel *>(name);
            QVERIFY2(l, qPrintable(name));
            if (const QString why = cutText(l); !why.isEmpty())
                cut << name + QStringLiteral(": ") + why;
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    }

    // A handler that fails at its first step: the box tells why, the later steps
    // (here the closing of the window) are not carried out.
    void failingHandler_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ends in a quote") << QStringLiteral("Failed to set data for 'Edit4'")
                                         << QStringLiteral("Failed to set data for 'Edit4'");
        QTest::newRow("ends in a letter") << QStringLiteral("Access denied") << QStringLiteral("Access denied.");
    }

    void failingHandler()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QStringList steps;
        disconnect(form->Button8, &QPushButton::clicked, nullptr, nullptr);
        connect(form->Button8, &QPushButton::clicked, form.get(), [&] {
            error_report::guarded([&] {
                steps << QStringLiteral("request");
                throw Exception(message);
                steps << QStringLiteral("close");
                form->close();
            });
        });
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QAbstractButton *ok = box ? box->button(QMessageBox::Ok) : nullptr;
            // A box is shown before it is laid out; until then its button has
            // no height and a click misses it (seen on a busy machine).
            if (!ok || !ok->isVisible() || ok->rect().isEmpty())
                return;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            timer.stop();
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        timer.start(20);
        QTest::mouseClick(form->Button8, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Quintrel"));
        QCOMPARE(text, shown);
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(steps, QStringList{QStringLiteral("request")});
        QVERIFY(form->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), form.get());
    }

    // Ended before it was ever shown (the pages behind not made yet): the
    // ending still has the fields it reads and the viewer it hands them to.
    void endsBeforeItIsShown()
    {
        TForm1 early;
        QVERIFY(!early.isVisible());
        early.destroyWindow();
        QVERIFY(early.Edit4);
        QVERIFY(early.WebBrowser1);
    }

    // A handler that runs before the first paint (the pages behind not made
    // yet) and reaches their controls finds them there.
    void handlerBeforeThePagesBehind_data()
    {
        QTest::addColumn<QString>("handler");
        QTest::addColumn<QString>("control");
        QTest::newRow("Parar") << "Button7Click"
                               << "Edit4";
        QTest::newRow("Restaura Configurações") << "Button5Click"
                                                << "Edit7";
        QTest::newRow("a console line") << "DosCommand1NewLine"
                                        << "RichEdit1";
        QTest::newRow("the viewer's page") << "WebBrowser1DocumentComplete"
                                           << "RichEdit1";
    }

    void handlerBeforeThePagesBehind()
    {
        QFETCH(QString, handler);
        QFETCH(QString, control);
        TForm1 early;
        QVERIFY(!early.findChild<QWidget *>(control));
        if (handler == u"Button7Click")
            early.Button7Click(&early);
        else if (handler == u"Button5Click")
            early.Button5Click(&early);
        else if (handler == u"DosCommand1NewLine")
            early.DosCommand1NewLine(early.DosCommand1, QByteArray("line"), TOutputType::CompleteLine);
        else
            early.WebBrowser1DocumentComplete(early.WebBrowser1, nullptr, QUrl());
        QVERIFY(early.findChild<QWidget *>(control));
        early.destroyWindow();
    }

    // The activation handler runs on the first activation only: going to
    // another window and back does not load the settings again.
    void activatedOnce()
    {
        form->Edit1->setText(QStringLiteral("typed, not saved"));
        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other, patience::kWait));
        other.hide();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get(), patience::kWait));
        QCOMPARE(form->Edit1->text(), QStringLiteral("typed, not saved"));
    }
};

int main(int argc, char **argv)
{
#ifdef _WIN32
    // A desktop of the test's own, with the system's shell drawing the frames.
    if (const int code = shell_desktop::enter(); code >= 0)
        return code;
#else
    // A display of the test's own: focus and activation are not shared with
    // the tests beside it.
    WindowSession session;
    if (!session.start()) {
        qWarning("could not start the X session");
        return 1;
    }
    qputenv("DISPLAY", session.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    QTemporaryDir state;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
#endif
    TApplication app(argc, argv);
    tst_Window test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window.moc"
