// The main window: every control and component of the program, and its handlers.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QUrl>
#include <QWidget>

#include "platform/dos_command/dos_command.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TTrayIcon;
class TWebBrowser;
class TRichEdit;
class TImageList;
class TOpenDialog;
class TForm1;
namespace jpeg_loader {
struct Result;
}

// A control on one of the pages behind the one in front ("Configurações",
// "Log/Erros"). The window makes those pages after its first paint, which then
// comes sooner; reaching one of their controls before that makes them at
// once, so that no handler ever finds a control missing.
template <class T>
class OnPageBehind final
{
public:
    explicit OnPageBehind(TForm1 *form) : form_(form) {}
    // A copy would not see the control once its page is made.
    Q_DISABLE_COPY_MOVE(OnPageBehind)

    T *get() const;
    T *operator->() const { return get(); }
    operator T *() const { return get(); }

private:
    friend class TForm1;
    OnPageBehind &operator=(T *control)
    {
        control_ = control;
        return *this;
    }

    TForm1 *form_;
    T *control_ = nullptr;
};

class TForm1 final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm1)

public:
    // Makes the page in front, the tabs, the button row and the components;
    // the pages behind come after the first paint (see OnPageBehind).
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Component fields, in declaration order. The window owns them all.
    QTabWidget *TabbedNotebook1 = nullptr;
    OnPageBehind<QGroupBox> GroupBox2{this};
    OnPageBehind<QLineEdit> Edit2{this};     // path of z2.py
    OnPageBehind<QPushButton> Button2{this}; // "Procurar...": picks z2.py
    OnPageBehind<QGroupBox> GroupBox3{this};
    OnPageBehind<QLineEdit> Edit3{this};     // path of python.exe
    OnPageBehind<QPushButton> Button3{this}; // "Procurar...": picks python.exe
    OnPageBehind<QGroupBox> GroupBox4{this};
    OnPageBehind<QLineEdit> Edit4{this}; // HTTP port
    OnPageBehind<QLineEdit> Edit5{this}; // FTP port
    OnPageBehind<QLineEdit> Edit6{this}; // WebDAV port
    OnPageBehind<QLabel> Label1{this};
    OnPageBehind<QLabel> Label2{this};
    OnPageBehind<QLabel> Label3{this};
    OnPageBehind<QLabel> Label4{this};
    QPushButton *Button4 = nullptr; // "Esconder": hides the window to the notification area
    QPushButton *Button6 = nullptr; // "Iniciar": starts the server
    TTrayIcon *TrayIcon1 = nullptr;
    TDosCommand *DosCommand1 = nullptr;
    QPushButton *Button7 = nullptr; // "Parar": sends the server the shutdown request
    OnPageBehind<QTabWidget> TabbedNotebook2{this};
    OnPageBehind<TWebBrowser> WebBrowser1{this};
    OnPageBehind<TRichEdit> RichEdit1{this};
    QLabel *Image1 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label7 = nullptr;
    QLabel *Label8 = nullptr;
    QLabel *Label9 = nullptr;
    QLabel *Label10 = nullptr;
    QLabel *Label11 = nullptr;
    TImageList *ImageList1 = nullptr;
    TOpenDialog *OpenDialog1 = nullptr;
    OnPageBehind<QPushButton> Button1{this}; // "Salvar Configurações": stores the fields
    OnPageBehind<QPushButton> Button5{this}; // "Restaura Configurações": loads them again
    QLabel *Label12 = nullptr;
    OnPageBehind<QGroupBox> GroupBox1{this};
    OnPageBehind<QLineEdit> Edit1{this}; // the server administrator's user name
    OnPageBehind<QLabel> Label13{this};
    OnPageBehind<QLabel> Label14{this};
    OnPageBehind<QLineEdit> Edit7{this}; // that user's password
    QPushButton *Button8 = nullptr;      // "Fechar": the shutdown request, then the window closes

    // Event handlers, in declaration order. Each body lives with its subsystem:
    // app/tray_handlers.cpp, server/*.cpp, settings/*.cpp.
    void Button4Click(QObject *Sender);
    void TrayIcon1Click(QObject *Sender);
    void Button6Click(QObject *Sender);
    void Button7Click(QObject *Sender);
    void DosCommand1NewLine(QObject *Sender, const QByteArray &NewLine, TOutputType OutputType);
    void WebBrowser1DocumentComplete(QObject *Sender, QObject *pDisp, const QUrl &URL);
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void Button3Click(QObject *Sender);
    void DosCommand1Terminated(QObject *Sender);
    void FormActivate(QObject *Sender);
    void Button5Click(QObject *Sender);
    void FormDestroy(QObject *Sender);
    void Button8Click(QObject *Sender);

    // The ending: hides the window and runs FormDestroy while every component
    // still exists. Called once by the start-up code after the message loop.
    void destroyWindow();

protected:
    bool event(QEvent *e) override;

private:
    template <class>
    friend class OnPageBehind;

    void createControls();
    void createAboutPage(QWidget *about);
    void showPicture(const jpeg_loader::Result &picture);
    void createConfigPage(QWidget *config);
    void createServicesGroup(QWidget *config);
    void createLogPage(QWidget *log);
    void createButtonRow();
    void setKeyboardOrder();
    void createComponents();
    void createPagesBehind();
    void bindEvents();
    void bindPageEvents();
    void minimiseOutOfSight();
    void backFromMinimised();

    bool activated_ = false;
    // "Esconder" minimised the window (no notification area then): Qt's
    // initial-state hint says so until it is written anew.
    bool minimisedByHiding_ = false;
    // The client area as "Esconder" put the window away into the notification area.
    QRect keptPlace_;
    QWidget *configPage_ = nullptr;
    QWidget *logPage_ = nullptr;
    bool pagesBehindMade_ = false;
};

template <class T>
T *OnPageBehind<T>::get() const
{
    if (!control_)
        form_->createPagesBehind();
    return control_;
}

// The one main window, filled by the start-up code.
extern TForm1 *Form1;
