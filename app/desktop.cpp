#include "desktop.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QWidget>

namespace {

// A plain top-level QWidget reads as a client area (a "filler" to AT-SPI); the program's window
// should read as a window, named by its title.
QAccessibleInterface* windowAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("QWidget") || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    return widget->isWindow() ? new QAccessibleWidget(widget, QAccessible::Window) : nullptr;
}

}  // namespace

void integrateWithDesktop(QApplication& app) {
    // The X11 window class and the Wayland app id come from these; both name mirrodane.desktop.
    QApplication::setApplicationName(QStringLiteral("mirrodane"));
    QApplication::setDesktopFileName(QStringLiteral("mirrodane"));
    // An icon theme of the user's may draw it differently; the built-in one serves where the
    // package's icon is not installed (a build tree).
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("mirrodane"), QIcon(QStringLiteral(":/mirrodane.svg"))));
    QAccessible::installFactory(windowAccessible);
    installQtTranslations(app);
}

QTranslator* installQtTranslations(QApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QApplication::installTranslator(translator))
        return translator;
    delete translator;
    return nullptr;
}
