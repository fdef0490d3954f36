#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

// Tells assistive technology what the window does not show, such as how an attempt ended. Qt 6.4
// has no announcement event (it came in 6.8); this is an accessible object of the window with
// the role Notification, named by the last message, which starts showing at each message: screen
// readers speak a notification as it appears. Nothing is drawn.
class Announcer : public QObject {
    Q_OBJECT

public:
    explicit Announcer(QWidget* window);

    void announce(const QString& message);
    QString message() const { return message_; }

private:
    QString message_;
};
