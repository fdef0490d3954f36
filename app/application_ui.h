#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPushButton>

#include "announcer.h"
#include "text_var.h"

// The window's controls, created and placed on the top-level window `master`, with no
// behaviour: the Start button calls Command1_Cmd, which a derived class supplies, and tells a
// screen reader how it ended. Owned by the window, like the controls themselves.
class Application_ui : public QObject {
public:
    explicit Application_ui(QWidget* master);

protected:
    void createWidgets();
    // The Start action.
    virtual void Command1_Cmd() = 0;

    QWidget* top = nullptr;
    QLineEdit* out_url = nullptr;  // receives the link pair
    TextVar out_urlVar;
    QLineEdit* in_url = nullptr;  // the watch-page link
    TextVar in_urlVar;
    QLineEdit* in_ck = nullptr;  // the cookie to send
    TextVar in_ckVar;
    QPushButton* Command1 = nullptr;  // Start
    TextVar Command1Var;
    Announcer* announcer = nullptr;  // tells a screen reader how an attempt ended
};
