#include "desktop.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QWidget>

#include "announcer.h"

namespace {

// A plain top-level QWidget reads as a client area (a "filler" to AT-SPI); the program's window
// should read as a window, named by its title. Its announcers, which are no widgets, follow its
// controls among its children.
class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

    int childCount() const override {
        return QAccessibleWidget::childCount() + static_cast<int>(announcers().size());
    }
    QAccessibleInterface* child(int index) const override {
        const int controls = QAccessibleWidget::childCount();
        if (index < controls) return QAccessibleWidget::child(index);
        const QList<Announcer*> others = announcers();
        return index - controls < others.size()
                   ? QAccessible::queryAccessibleInterface(others.at(index - controls))
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        auto* announcer = child != nullptr ? qobject_cast<Announcer*>(child->object()) : nullptr;
        if (announcer == nullptr) return QAccessibleWidget::indexOfChild(child);
        const qsizetype index = announcers().indexOf(announcer);
        return index < 0 ? -1 : QAccessibleWidget::childCount() + static_cast<int>(index);
    }

private:
    QList<Announcer*> announcers() const {
        return widget()->findChildren<Announcer*>(Qt::FindDirectChildrenOnly);
    }
};

QAccessibleInterface* windowAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("QWidget") || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    return widget->isWindow() ? new WindowAccessible(widget) : nullptr;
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
