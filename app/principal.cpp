#include "app/principal.h"

#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <iterator>
#include <limits>

#include "platform/dos_command/dos_command.h"
#include "platform/system/exception.h"
#include "platform/tray_icon/tray_icon.h"
#include "platform/web_browser/web_browser.h"
#include "platform/widgets/button.h"
#include "platform/widgets/error_report.h"
#include "platform/widgets/image_list.h"
#include "platform/widgets/jpeg_loader.h"
#include "platform/widgets/open_dialog.h"
#include "platform/widgets/rich_edit.h"

TForm1 *Form1 = nullptr;

namespace {

QLabel *label(QWidget *parent, const char *name, const QString &text, int x, int y, int w, int h)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(x, y, w, h);
    return l;
}

QLineEdit *edit(QWidget *parent, const char *name, int x, int y, int w, int h)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(x, y, w, h);
    // No length limit: Qt's default of 32767 would cut a longer stored value on
    // load, and the next save would store it cut.
    e->setMaxLength(std::numeric_limits<int>::max());
    return e;
}

// Every push button of the window: pressed by Space and by Enter while it has
// the focus, never a default button.
QPushButton *button(QWidget *parent, const char *name, const QString &text, int x, int y, int w, int h)
{
    auto *b = new TButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(x, y, w, h);
    b->setAutoDefault(false);
    return b;
}

// The faces the window is designed in; fontconfig stands in the closest installed one.
QFont windowFont() { return QFont(QStringLiteral("MS Sans Serif"), 8); }

QFont verdana(int points, bool bold = false)
{
    return QFont(QStringLiteral("Verdana"), points, bold ? QFont::Bold : QFont::Normal);
}

// A single-line label is as wide as its text in the face that stands in, its
// right edge kept where the design lines it up.
void fitToTextRight(QLabel *l)
{
    const QRect g = l->geometry();
    const int width = l->sizeHint().width();
    l->setGeometry(g.x() + g.width() - width, g.y(), width, g.height());
    l->setAlignment(Qt::AlignRight | Qt::AlignTop);
}

void fitToTextLeft(QLabel *l) { l->resize(l->sizeHint().width(), l->height()); }

QGroupBox *group(QWidget *parent, const char *name, const QString &title, int x, int y, int w, int h)
{
    auto *g = new QGroupBox(title, parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setGeometry(x, y, w, h);
    return g;
}

// Where and how large the about picture is shown.
constexpr QRect kPictureBox(4, 1, 171, 234);

// The about picture as Image1 shows it: stretched to its box in the screen's
// pixels, smoothly, as the label stretches a larger picture when it paints
// (from the picture in the screen's format), so that the label keeps this copy
// only and paints it as it is.
jpeg_loader::Result shownPicture(QSize shown)
{
    jpeg_loader::Result picture = jpeg_loader::load(QStringLiteral(":/quintrel/about.jpg"));
    if (picture.ok())
        picture.image = picture.image.convertToFormat(QImage::Format_RGB32)
                            .scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return picture;
}

// The picture's box in the pixels of the screen the window opens on.
QSize pictureBoxOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return kPictureBox.size() * (screen ? screen->devicePixelRatio() : 1.0);
}

} // namespace

TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    createControls();
    bindEvents();
}

TForm1::~TForm1()
{
    delete ImageList1;
    delete OpenDialog1;
}

void TForm1::createControls()
{
    setWindowTitle(QStringLiteral("Quintrel"));
    // A fixed dialog frame: caption, system menu and close box, nothing to
    // minimise, maximise or resize it (on Windows a thin dialog border, no
    // resizing one; the native frame gets the rest in startup::showFirstTime).
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(397, 294);
    setFont(windowFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    TabbedNotebook1 = new QTabWidget(this);
    TabbedNotebook1->setObjectName(QStringLiteral("TabbedNotebook1"));
    TabbedNotebook1->setGeometry(0, 0, 397, 265);
    auto *about = new QWidget;
    auto *config = new QWidget;
    auto *log = new QWidget;
    TabbedNotebook1->addTab(about, QStringLiteral("Sobre..."));
    TabbedNotebook1->addTab(config, QStringLiteral("Configurações"));
    TabbedNotebook1->addTab(log, QStringLiteral("Log/Erros"));
    // The tab captions keep the window font; the pages and all on them are in Verdana.
    for (QWidget *page : {about, config, log})
        page->setFont(verdana(8));
    configPage_ = config;
    logPage_ = log;
    createAboutPage(about);
    showPicture(shownPicture(pictureBoxOnScreen()));
    createButtonRow();
    createComponents();
}

// The pages behind the one in front, their place in the keyboard order and
// their events; made once, right after the first paint or when one of their
// controls is reached sooner.
void TForm1::createPagesBehind()
{
    if (pagesBehindMade_)
        return;
    pagesBehindMade_ = true;
    createConfigPage(configPage_);
    createLogPage(logPage_);
    setKeyboardOrder();
    bindPageEvents();
}

void TForm1::createAboutPage(QWidget *about)
{
    Image1 = label(about, "Image1", QString(), kPictureBox.x(), kPictureBox.y(), kPictureBox.width(),
                   kPictureBox.height());
    Image1->setScaledContents(true); // stretched, proportions not kept
    Label5 = label(about, "Label5", QStringLiteral("Quintrel"), 200, 12, 145, 25);
    Label5->setFont(verdana(16, true));
    Label9 = label(about, "Label9", QStringLiteral(QUINTREL_VERSION), 344, 22, 29, 13);
    Label6 = label(about, "Label6", QStringLiteral("por Equipe Quintrel"), 245, 37, 99, 13);
    fitToTextRight(Label6);
    Label6->setCursor(Qt::PointingHandCursor); // looks like a link, does nothing
    Label7 = label(about, "Label7",
                   QStringLiteral("Este software foi desenvolvido para suprir as necessidades de "
                                  "fazer o controle do Zope em ambiente Windows."),
                   202, 64, 178, 52);
    Label7->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Label7->setWordWrap(true);
    Label8 = label(about, "Label8",
                   QStringLiteral("Equipe Quintrel: ferramentas pequenas e confiáveis para quem "
                                  "cuida de servidores."),
                   195, 117, 186, 52);
    Label8->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Label8->setWordWrap(true);
    Label10 = label(about, "Label10", QStringLiteral("E-mail: equipe@example.org"), 230, 201, 155, 13);
    Label11 = label(about, "Label11", QStringLiteral("Site: www.example.org"), 291, 213, 94, 13);
    Label12 = label(about, "Label12", QStringLiteral("www.example.org/quintrel"), 228, 224, 158, 13);
    fitToTextLeft(Label9);
    for (QLabel *contact : {Label10, Label11, Label12})
        fitToTextRight(contact);
}

// A picture that cannot be read stops the window from being made.
void TForm1::showPicture(const jpeg_loader::Result &picture)
{
    if (!picture.ok())
        throw Exception(picture.error);
    Image1->setPixmap(QPixmap::fromImage(picture.image));
}

void TForm1::createConfigPage(QWidget *config)
{
    GroupBox1 = group(config, "GroupBox1", QStringLiteral("Usuário Administrador do ZOPE"), -1, -1, 390, 40);
    Label13 = label(GroupBox1, "Label13", QStringLiteral("Usename:"), 8, 16, 58, 13);
    Edit1 = edit(GroupBox1, "Edit1", 68, 13, 137, 21);
    Label14 = label(GroupBox1, "Label14", QStringLiteral("Senha:"), 208, 16, 41, 13);
    Edit7 = edit(GroupBox1, "Edit7", 248, 12, 137, 21);
    Edit7->setEchoMode(QLineEdit::Password);
    Edit7->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // "*"
    // Screen readers name each field by the label beside it (or, below, by its
    // group box's caption, which Qt takes by itself).
    Label13->setBuddy(Edit1);
    Label14->setBuddy(Edit7);
    GroupBox2 = group(config, "GroupBox2", QStringLiteral("Arquivo z2.py"), -1, 37, 390, 40);
    Edit2 = edit(GroupBox2, "Edit2", 4, 13, 301, 21);
    Button2 = button(GroupBox2, "Button2", QStringLiteral("Procurar..."), 308, 11, 75, 25);
    GroupBox3 = group(config, "GroupBox3", QStringLiteral("Arquivo python.exe"), -1, 77, 390, 39);
    Edit3 = edit(GroupBox3, "Edit3", 4, 13, 301, 21);
    Button3 = button(GroupBox3, "Button3", QStringLiteral("Procurar..."), 308, 11, 75, 25);
    createServicesGroup(config);
    fitToTextLeft(Label13);
    fitToTextLeft(Label14);
    Button5 = button(config, "Button5", QStringLiteral("Restaura Configurações"), 51, 208, 147, 25);
    Button1 = button(config, "Button1", QStringLiteral("Salvar Configurações"), 199, 208, 139, 25);
}

void TForm1::createServicesGroup(QWidget *config)
{
    GroupBox4 = group(config, "GroupBox4", QStringLiteral("Serviços"), 0, 116, 389, 89);
    Label4 = label(GroupBox4, "Label4",
                   QStringLiteral("Para desabilitar alguns dos serviços basta que você indique a "
                                  "porta com um \"-\" que o ele não irá rodar."),
                   8, 16, 181, 64);
    Label4->setFont(verdana(10));
    Label4->setWordWrap(true);
    Label4->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1 = label(GroupBox4, "Label1", QStringLiteral("HTTP"), 272, 16, 29, 13);
    Edit4 = edit(GroupBox4, "Edit4", 304, 12, 81, 21);
    Label2 = label(GroupBox4, "Label2", QStringLiteral("FTP"), 280, 40, 20, 13);
    Edit5 = edit(GroupBox4, "Edit5", 304, 36, 81, 21);
    Label3 = label(GroupBox4, "Label3", QStringLiteral("WebDAV"), 252, 64, 50, 13);
    Edit6 = edit(GroupBox4, "Edit6", 304, 60, 81, 21);
    for (QLabel *port : {Label1.get(), Label2.get(), Label3.get()})
        fitToTextRight(port);
    Label1->setBuddy(Edit4);
    Label2->setBuddy(Edit5);
    Label3->setBuddy(Edit6);
}

void TForm1::createLogPage(QWidget *log)
{
    TabbedNotebook2 = new QTabWidget(log);
    TabbedNotebook2->setObjectName(QStringLiteral("TabbedNotebook2"));
    TabbedNotebook2->setGeometry(0, 0, 389, 237);
    RichEdit1 = new TRichEdit;
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    WebBrowser1 = new TWebBrowser;
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    TabbedNotebook2->addTab(RichEdit1, QStringLiteral("Iniciar"));
    TabbedNotebook2->addTab(WebBrowser1, QStringLiteral("Parar"));
    TabbedNotebook2->tabBar()->setFont(windowFont());
    // Each is known to a screen reader by the caption of its page.
    RichEdit1->setAccessibleName(QStringLiteral("Iniciar"));
    WebBrowser1->setAccessibleName(QStringLiteral("Parar"));
}

void TForm1::createButtonRow()
{
    Button6 = button(this, "Button6", QStringLiteral("Iniciar"), 48, 268, 75, 25);
    Button7 = button(this, "Button7", QStringLiteral("Parar"), 123, 268, 75, 25);
    Button7->setEnabled(false);
    Button4 = button(this, "Button4", QStringLiteral("Esconder"), 198, 268, 75, 25);
    Button4->setFont(verdana(8));
    Button8 = button(this, "Button8", QStringLiteral("Fechar"), 273, 268, 75, 25);
    // The focus goes to "Iniciar" when the window first becomes active.
    Button6->setFocus();
}

void TForm1::setKeyboardOrder()
{
    // The keyboard order: "Iniciar", the notebook and the controls of its page in
    // front, then "Esconder", "Parar" and "Fechar". Qt passes over the controls of
    // the pages behind and over disabled buttons by itself.
    QWidget *const order[] = {Button6,   TabbedNotebook1, Edit2,   Button2, Edit3,  Button3, Edit4,
                              Edit5,     Edit6,           Button1, Button5, Edit1,  Edit7,   TabbedNotebook2,
                              RichEdit1, WebBrowser1,     Button4, Button7, Button8};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// The non-visual components. The tray's pictures are read when first used.
void TForm1::createComponents()
{
    TrayIcon1 = new TTrayIcon(this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->Icon()->Assign(QIcon(QStringLiteral(":/quintrel/trayicon.ico")));
    DosCommand1 = new TDosCommand(this);
    DosCommand1->setObjectName(QStringLiteral("DosCommand1"));
    ImageList1 = new TImageList(16, 16);
    ImageList1->addFile(QStringLiteral(":/quintrel/tray_stopped.png"));
    ImageList1->addFile(QStringLiteral(":/quintrel/tray_running.png"));
    OpenDialog1 = new TOpenDialog(this);
}

// The binding table: every event of the program and the handler it runs. A
// failure inside a handler ends it and is shown by the default error report.
void TForm1::bindEvents()
{
    using error_report::guarded;
    const auto click = [this](QPushButton *b, void (TForm1::*handler)(QObject *)) {
        connect(b, &QPushButton::clicked, this, [this, b, handler] { guarded([&] { (this->*handler)(b); }); });
    };
    click(Button6, &TForm1::Button6Click);
    click(Button7, &TForm1::Button7Click);
    click(Button4, &TForm1::Button4Click);
    click(Button8, &TForm1::Button8Click);
    connect(TrayIcon1, &TTrayIcon::OnClick, this, [this](QObject *s) { guarded([&] { TrayIcon1Click(s); }); });
    connect(DosCommand1, &TDosCommand::OnNewLine, this, [this](QObject *s, const QByteArray &line, TOutputType type) {
        guarded([&] { DosCommand1NewLine(s, line, type); });
    });
    connect(DosCommand1, &TDosCommand::OnTerminated, this,
            [this](QObject *s) { guarded([&] { DosCommand1Terminated(s); }); });
    // What the component could not do, in the default error box; the program
    // carries on.
    connect(DosCommand1, &TDosCommand::OnError, this,
            [](QObject *, const QString &message) { error_report::show(message); });
    // FormActivate and FormDestroy: see event() and destroyWindow().
}

// The binding table of the pages behind.
void TForm1::bindPageEvents()
{
    using error_report::guarded;
    const auto click = [this](QPushButton *b, void (TForm1::*handler)(QObject *)) {
        connect(b, &QPushButton::clicked, this, [this, b, handler] { guarded([&] { (this->*handler)(b); }); });
    };
    click(Button1, &TForm1::Button1Click);
    click(Button5, &TForm1::Button5Click);
    click(Button2, &TForm1::Button2Click);
    click(Button3, &TForm1::Button3Click);
    connect(WebBrowser1, &TWebBrowser::OnDocumentComplete, this, [this](QObject *s, QObject *pDisp, const QUrl &url) {
        guarded([&] { WebBrowser1DocumentComplete(s, pDisp, url); });
    });
}

bool TForm1::event(QEvent *e)
{
    // The pages behind right after the first paint, unless a handler reached them sooner.
    if (e->type() == QEvent::Paint && !pagesBehindMade_)
        QMetaObject::invokeMethod(this, &TForm1::createPagesBehind, Qt::QueuedConnection);
    const bool result = QWidget::event(e);
    if (e->type() == QEvent::WindowStateChange)
        backFromMinimised();
    if (e->type() == QEvent::WindowActivate && !activated_) {
        // Only the first activation of the run loads the settings.
        activated_ = true;
        error_report::guarded([this] { FormActivate(this); });
    }
    return result;
}

void TForm1::destroyWindow()
{
    hide();
    error_report::guarded([this] { FormDestroy(this); });
    // The shutdown request just handed over must get out before the browser goes.
    WebBrowser1->waitForPending(3000);
}
