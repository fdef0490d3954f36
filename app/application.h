#pragma once

#include <utility>

#include "application_ui.h"
#include "attempt/runner.h"
#include "resolve/types.h"

// The window with its behaviour: Start resolves the linked watch page into the link pair.
class Application : public Application_ui {
public:
    // `options` bound each fetch; the program keeps the defaults, tests make them small.
    // `program` runs each attempt: the installed one, or one that tests name.
    explicit Application(QWidget* master, resolve::FetchOptions options = {},
                         attempt::Program program = {})
        : Application_ui(master), options_(std::move(options)), program_(std::move(program)) {}

protected:
    // Fetches the page of the trimmed link with the trimmed cookie, in a confined process of its
    // own, and writes each 720p link pair into the top field. A pair that an earlier attempt left
    // there is taken out first, so that a failure never leaves another link's pair in view.
    // Failures propagate to the callback's runner.
    void Command1_Cmd() override;

private:
    const resolve::FetchOptions options_;
    const attempt::Program program_;
    // The pair the last attempt wrote: the top field holding exactly this is not the user's text.
    QString written_;
};
