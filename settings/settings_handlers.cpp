#include "app/principal.h"

void TForm1::FormActivate(QObject *) {}
void TForm1::Button5Click(QObject *) {}
void TForm1::Button1Click(QObject *) {}
void TForm1::Button2Click(QObject *) {}
void TForm1::Button3Click(QObject *) {}
