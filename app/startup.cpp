#include "app/startup.h"

#include <QEvent>
#include <QIcon>
#include <QScreen>
#include <QTabWidget>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/app_texts.h"
#include "app/placement.h"
#include "app/principal.h"
#include "app/window_system.h"
#include "platform/widgets/com_apartment.h"
#include "platform/widgets/desktop_look.h"
#include "platform/widgets/drawn_frame.h"
#include "platform/widgets/error_report.h"

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

TApplication::~TApplication() = default;

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        error_report::showCurrent();
        return false;
    }
}

namespace startup {

namespace {

QRect primaryScreenArea()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

// The drawn frame's margins in Qt's pixels.
QMargins scaled(const QMargins &m, qreal ratio)
{
    return QMargins(qRound(m.left() / ratio), qRound(m.top() / ratio), qRound(m.right() / ratio),
                    qRound(m.bottom() / ratio));
}

// Centres the window by the frame the system really drew where that is known,
// else by Qt's idea of the frame. move() takes Qt's frame corner, so the
// client's place is turned into that by Qt's own frame offset.
void centre(TForm1 *form)
{
    const QRect screen = primaryScreenArea();
    const std::optional<QMargins> drawn = drawn_frame::margins(form->winId());
    if (!drawn) {
        form->move(placement::centred(screen, form->frameGeometry().size()));
        return;
    }
    const QPoint client = placement::clientCentred(screen, form->size(), scaled(*drawn, form->devicePixelRatioF()));
    form->move(client - (form->geometry().topLeft() - form->pos()));
}

// Centres the window again once its frame is on, then goes away: afterwards
// the window stays where it is, also when hidden and shown again.
class FramePlacer final : public QObject
{
public:
    explicit FramePlacer(TForm1 *form) : QObject(form), form_(form) { form->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == form_ && (event->type() == QEvent::Move || event->type() == QEvent::Show ||
                                 event->type() == QEvent::WindowActivate)) {
            const QSize outer = form_->frameGeometry().size();
            if (outer != form_->size()) {
                centre(form_);
                form_->removeEventFilter(this);
                deleteLater();
            }
        }
        return false;
    }

private:
    TForm1 *form_;
};

} // namespace

void showFirstTime(TForm1 *form)
{
    // Placed before its native window is made: a compositor that places X
    // windows itself (XWayland's) keeps the place a window was made at and
    // passes over a move that comes before the window is mapped. Until the
    // window manager says otherwise the frame is taken to add nothing.
    form->move(placement::centred(primaryScreenArea(), form->frameGeometry().size()));
    desktop_look::dialogFrame(form->winId());
    centre(form);
    new FramePlacer(form);
    form->TabbedNotebook1->setCurrentIndex(0);
    form->show();
}

int run(const std::function<std::unique_ptr<TForm1>()> &create)
{
    std::unique_ptr<TForm1> form;
    try {
        form = create();
    } catch (...) {
        // Not the program's to catch: the last resort shows it and the run ends.
        error_report::showCurrent();
        return 1;
    }
    Form1 = form.get();
    showFirstTime(form.get());
    QApplication::exec();
    // The ending: the window hidden, FormDestroy, then the components go.
    form->destroyWindow();
    form.reset();
    Form1 = nullptr;
    return 0;
}

} // namespace startup

namespace {

QtMessageHandler qtMessageHandler = nullptr;

// While the application object is made. Qt has no way to ask whether a window
// system can be opened: when none can (no display given, or one that does not
// answer), it says so in a fatal message and aborts after it (exit code 134).
// Without a window system there is no window, and the program ends as when its
// window cannot be made: exit code 1, its own words first, then Qt's.
void endWithoutAWindowSystem(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        qtMessageHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n", app_texts::noWindowSystem().toLocal8Bit().constData());
    qtMessageHandler(type, context, message);
    std::fflush(stderr);
    // Nothing of the program has started yet, and Qt's half-made application
    // object is not to be torn down.
    std::_Exit(1);
}

} // namespace

int quintrelMain(int argc, char **argv)
{
    window_system::ArgumentVector appArgs = window_system::programArguments(argc, argv);
    qtMessageHandler = qInstallMessageHandler(endWithoutAWindowSystem);
    TApplication app(appArgs.argc(), appArgs.argv());
    qInstallMessageHandler(qtMessageHandler);
    // The icon's PNG (the pixels of mainicon.ico, which the Windows program
    // file carries): Qt reads PNG itself, an .ico through a plugin it would
    // load before the window is mapped.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quintrel/mainicon.png")));
    // COM for this thread before the window is created; released after it is destroyed.
    const ComApartment com;
    QApplication::setApplicationName(QStringLiteral("Quintrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quintrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Quintrel")); // the installed launcher
    return startup::run([] { return std::make_unique<TForm1>(); });
}
