#pragma once

// The attempt's process: it confines itself, takes its request from the window, then resolves
// the link and answers. It takes no arguments and no environment of its own.

#include <functional>

#include "attempt/channel.h"
#include "attempt/sandbox.h"
#include "resolve/streams.h"

namespace attempt {

// What an attempt does once confined. Throws as the library does.
using Action = std::function<void(const Request& request, const resolve::LinkSink& sink)>;

// The attempt itself: fetchWatchPage, extractHydratedData and resolveStreamLinks.
void resolveLinks(const Request& request, const resolve::LinkSink& sink);

// The whole life of the process, for its main(): closes every descriptor but the channel's,
// prepares what every attempt needs and confines the process with `layers`, then waits for its
// one request, runs `action` and sends each pair it yields and its end. A failure to prepare or
// confine is the answer to the request. Returns the exit status.
int serve(const Action& action, const Layers& layers = {});

// What serve() put in place, for the action.
const Confined& confinement();

}  // namespace attempt
