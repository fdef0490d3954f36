#include <QApplication>
#include <QWidget>

#include "application.h"
#include "desktop.h"

int main(int argc, char* argv[]) {
    // The program takes no arguments; Qt sees none either.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication qt(qtArgc, argv);
    integrateWithDesktop(qt);
    QWidget top;
    new Application(&top);  // owned by the window
    top.show();
    QApplication::exec();
    return 0;
}
