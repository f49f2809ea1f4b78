#include "platform/web_browser.h"

struct TWebBrowser::Impl {};
TWebBrowser::TWebBrowser(QWidget *parent) : QWidget(parent), d(std::make_unique<Impl>()) {}
TWebBrowser::~TWebBrowser() = default;
void TWebBrowser::Navigate(const QUrl &) {}
void TWebBrowser::WaitForPending(int) {}
