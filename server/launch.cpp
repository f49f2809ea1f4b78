#include "app/principal.h"

void TForm1::Button6Click(QObject *) {}
void TForm1::DosCommand1NewLine(QObject *, const QByteArray &, TOutputType) {}
