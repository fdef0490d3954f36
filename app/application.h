#pragma once

#include "application_ui.h"

// The window with its behaviour: Start resolves the linked watch page into the link pair.
class Application : public Application_ui {
public:
    explicit Application(QWidget* master) : Application_ui(master) {}

protected:
    // Fetches the page of the trimmed link with the trimmed cookie and writes each 720p link
    // pair into the top field. Failures propagate to the callback's runner.
    void Command1_Cmd() override;
};
