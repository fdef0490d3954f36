// A second start-up anchor: a Qt window of the program's size with the program's controls, texts
// and fonts, and nothing else (no layout of its own, icon, accessibility or attempt). Beside the
// bare window, it tells what any window costs that draws the same Chinese text in its first frame.

#include <QApplication>
#include <QFont>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication qt(argc, argv);
    QWidget top;
    top.resize(506, 233);
    QFont font;
    // As the window asks for them.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN")});
    font.setPointSize(9);
    const auto place = [&](QWidget* control, double x, double y, double width, double height) {
        control->setFont(font);
        control->setGeometry(static_cast<int>(x * 506), static_cast<int>(y * 233),
                             static_cast<int>(width * 506), static_cast<int>(height * 233));
    };
    place(new QLineEdit(&top), 0.174, 0.069, 0.729, 0.142);
    place(new QLineEdit(QStringLiteral("输入链接"), &top), 0.174, 0.343, 0.729, 0.142);
    place(new QLineEdit(QStringLiteral("COOKIE"), &top), 0.174, 0.584, 0.729, 0.142);
    place(new QPushButton(QStringLiteral("开始"), &top), 0.316, 0.79, 0.413, 0.176);
    top.show();
    return QApplication::exec();
}
