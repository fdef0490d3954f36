#pragma once

#include <QAbstractButton>

#include <functional>

// Wires `button` to `action`, run through runCallback under the name `callback`. The action
// blocks the event loop, so presses made meanwhile queue up; they are delivered once it returns
// and dropped, so that one press makes one attempt. Typing queued for the fields still arrives.
void connectCommand(QAbstractButton* button, const char* callback, std::function<void()> action);
