#pragma once

#include <functional>

// Runs a control's callback. Qt's event loop cannot carry an exception, so whatever the callback
// throws is caught here and reported on standard error: the kind of failure, its message and
// where it arose. The window carries on as before.
void runCallback(const char* callback, const std::function<void()>& action);
