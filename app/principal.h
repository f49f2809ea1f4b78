// The main window: every control and component of the program, and its handlers.
#pragma once

#include <QByteArray>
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
namespace jpeg_loader {
struct Result;
}

class TForm1 final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm1)

public:
    // How much of the window the constructor makes: all of it, or the page in
    // front, the tabs and the button row, and the pages behind once the window
    // has been painted (at the latest when it first becomes active, before
    // FormActivate, or when a button of the row is clicked or the window ends),
    // so that the start-up shows the window sooner.
    enum class Making { Whole, PagesBehindLater };

    explicit TForm1(QWidget *parent = nullptr, Making making = Making::Whole);
    ~TForm1() override;

    // Component fields, in declaration order. The window owns them all.
    QTabWidget *TabbedNotebook1 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QPushButton *Button2 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QPushButton *Button3 = nullptr;
    QGroupBox *GroupBox4 = nullptr;
    QLineEdit *Edit4 = nullptr;
    QLineEdit *Edit5 = nullptr;
    QLineEdit *Edit6 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button6 = nullptr;
    TTrayIcon *TrayIcon1 = nullptr;
    TDosCommand *DosCommand1 = nullptr;
    QPushButton *Button7 = nullptr;
    QTabWidget *TabbedNotebook2 = nullptr;
    TWebBrowser *WebBrowser1 = nullptr;
    TRichEdit *RichEdit1 = nullptr;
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
    QPushButton *Button1 = nullptr;
    QPushButton *Button5 = nullptr;
    QLabel *Label12 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLabel *Label13 = nullptr;
    QLabel *Label14 = nullptr;
    QLineEdit *Edit7 = nullptr;
    QPushButton *Button8 = nullptr;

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

    bool activated_ = false;
    // "Esconder" minimised the window (no notification area then): Qt's
    // initial-state hint says so until it is written anew.
    bool minimisedByHiding_ = false;
    QWidget *configPage_ = nullptr;
    QWidget *logPage_ = nullptr;
    bool pagesBehindMade_ = false;
    bool pagesBehindQueued_ = false;
};

// The one main window, filled by the start-up code.
extern TForm1 *Form1;
