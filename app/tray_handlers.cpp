#include "app/principal.h"

void TForm1::Button4Click(QObject *) {}
void TForm1::TrayIcon1Click(QObject *) {}
