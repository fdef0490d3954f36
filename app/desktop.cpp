#include "desktop.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <utility>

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

// Runs the action once the first window has been drawn: a window is drawn as it is exposed, and
// the action waits in the event queue until that is done.
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QObject* context, std::function<void()> action)
        : QObject(context), action_(std::move(action)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && watched->isWindowType() &&
            static_cast<QWindow*>(watched)->isExposed()) {
            QCoreApplication::instance()->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                action_();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> action_;
};

}  // namespace

void afterFirstFrame(QObject* context, std::function<void()> action) {
    new AfterFirstFrame(context, std::move(action));
}

void integrateWithDesktop(QApplication& app) {
    // The X11 window class and the Wayland app id come from these; both name mirrodane.desktop.
    QApplication::setApplicationName(QStringLiteral("mirrodane"));
    QApplication::setDesktopFileName(QStringLiteral("mirrodane"));
    QAccessible::installFactory(windowAccessible);
    // The icon costs start-up more than all else here: the look-up in the icon themes, the SVG
    // plug-in, and four renderings for the window manager. Like the translations, which only
    // the context menus use, it waits for the first frame; the window manager and the panel
    // take an icon set later as well.
    afterFirstFrame(&app, [&app] {
        // An icon theme of the user's may draw it differently; the built-in one serves where the
        // package's icon is not installed (a build tree).
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("mirrodane"),
                                                     QIcon(QStringLiteral(":/mirrodane.svg"))));
        installQtTranslations(app);
    });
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
