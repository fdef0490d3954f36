// Prints, for each control of the window, the font families that Qt draws a Chinese and a Latin
// text with in it, as this process's locale and font configuration make them:
//   <control> TAB <families of the Chinese text> TAB <families of the Latin text>
// with families joined by "+" in the order of the text.

#include <QApplication>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QWidget>

#include <iostream>

#include "application.h"

namespace {

QString drawnWith(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
    return families.join('+');
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication qt(argc, argv);
    QWidget top;
    new Application(&top);
    top.show();
    for (QWidget* control : top.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        control->ensurePolished();  // as drawn: a style may set a control's font when it polishes
        std::cout << control->objectName().toStdString() << '\t'
                  << drawnWith(control->font(), QStringLiteral("输入链接开始")).toStdString()
                  << '\t'
                  << drawnWith(control->font(), QStringLiteral("expires=1; lI0O")).toStdString()
                  << std::endl;
    }
    return 0;
}
