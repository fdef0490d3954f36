#pragma once

#include <QString>
#include <QWidget>

// A control's text, addressed on its own: writing it shows at once in the control, and what the
// user types is what it reads. The control's "text" property is its only storage.
class TextVar {
public:
    explicit TextVar(QWidget* control = nullptr) : control_(control) {}

    void set(const QString& text) { control_->setProperty("text", text); }
    QString get() const { return control_->property("text").toString(); }

private:
    QWidget* control_;
};
