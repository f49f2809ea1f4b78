#include "app/principal.h"

void TForm1::Button7Click(QObject *) {}
void TForm1::Button8Click(QObject *) {}
void TForm1::FormDestroy(QObject *) {}
