// The start-up anchor: an empty Qt window of the program's size and nothing else.

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication qt(argc, argv);
    QWidget top;
    top.resize(506, 233);
    top.show();
    return QApplication::exec();
}
