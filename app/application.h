#pragma once

#include <utility>

#include "application_ui.h"
#include "resolve/fetch.h"

// The window with its behaviour: Start resolves the linked watch page into the link pair.
class Application : public Application_ui {
public:
    // `options` bound each fetch; the program keeps the defaults, tests make them small.
    explicit Application(QWidget* master, resolve::FetchOptions options = {})
        : Application_ui(master), options_(std::move(options)) {}

protected:
    // Fetches the page of the trimmed link with the trimmed cookie and writes each 720p link
    // pair into the top field. Failures propagate to the callback's runner.
    void Command1_Cmd() override;

private:
    const resolve::FetchOptions options_;
};
