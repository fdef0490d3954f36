#include "announcer.h"

#include <QAccessible>
#include <QAccessibleObject>

namespace {

class AnnouncementAccessible : public QAccessibleObject {
public:
    explicit AnnouncementAccessible(Announcer* announcer) : QAccessibleObject(announcer) {}

    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(object()->parent());
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }
    QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
    QString text(QAccessible::Text type) const override {
        return type == QAccessible::Name ? static_cast<Announcer*>(object())->message() : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = static_cast<Announcer*>(object())->message().isEmpty();
        return state;
    }
};

}  // namespace

Announcer::Announcer(QWidget* window) : QObject(window) {
    QAccessible::registerAccessibleInterface(new AnnouncementAccessible(this));
}

void Announcer::announce(const QString& message) {
    message_ = message;
    // The new name first, for clients that keep the old one; then showing again, without hiding
    // first, as some screen readers speak a notification at either change.
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}
