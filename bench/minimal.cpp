// The peer of the start-up figure: the least a Qt Widgets window can be, a
// window of the main window's size linking nothing but Qt Widgets; with the
// argument "label" it shows one line of text, so that it loads a font too.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "bench/first_paint.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.resize(397, 265);
    if (argc > 1 && qstrcmp(argv[1], "label") == 0)
        (new QLabel(QStringLiteral("Quintrel"), &w))->move(10, 10);
    w.show();
    return app.exec();
}
