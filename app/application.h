#pragma once

#include <QSocketNotifier>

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
                         attempt::Program program = {});

protected:
    // Fetches the page of the trimmed link with the trimmed cookie, in a confined process of its
    // own, and writes each 720p link pair into the top field. A pair that an earlier attempt left
    // there is taken out first, so that a failure never leaves another link's pair in view.
    // Failures propagate to the callback's runner.
    void Command1_Cmd() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Has the next attempt's process start and confine itself ahead of the press: once the
    // window's first frame is shown, and again after each attempt. One that dies while it waits
    // is replaced, once. Nothing here throws: a press that finds no process starts one.
    void prepareNext();
    void watchNext();
    void nextEnded();

    const resolve::FetchOptions options_;
    const attempt::Program program_;
    attempt::Spare next_;
    QSocketNotifier* nextWatch_ = nullptr;  // readable once the waiting process has ended
    // The pair the last attempt wrote: the top field holding exactly this is not the user's text.
    QString written_;
};
