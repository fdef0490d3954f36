#pragma once

// The window's side of an attempt: it starts the attempt's process, hands it the link and the
// cookie, and passes on what comes back. No page is read in the calling process.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resolve/streams.h"
#include "resolve/types.h"

namespace attempt {

// Where the attempt's program is installed relative to `program`, the window's own program:
// <prefix>/bin/mirrodane beside <prefix>/libexec/mirrodane/mirrodane-attempt. The build tree
// lays its programs out the same way.
std::string helperBeside(std::string_view program);
// The attempt's program beside the running one (read from /proc/self/exe).
std::string installedHelper();

// The attempt's program and how long it may run past the fetch's own limit: process start,
// confinement, reading the page and walking it.
struct Program {
    Program() = default;
    Program(std::string program, std::chrono::milliseconds runPast = std::chrono::seconds(10),
            std::vector<std::string> words = {})
        : path(std::move(program)), grace(runPast), arguments(std::move(words)) {}

    std::string path = installedHelper();
    std::chrono::milliseconds grace{10'000};
    std::vector<std::string> arguments;  // after the program's name
};

// The variables of `environment` that libcurl, OpenSSL and the resolver read (proxies,
// OPENSSL_CONF, RES_OPTIONS, LOCALDOMAIN, HOSTALIASES), the only ones an attempt is given: the
// window's environment holds other programs' tokens.
std::vector<std::string> attemptEnvironment(char** environment);

// Runs one attempt in its own confined process, as fetchWatchPage, extractHydratedData and
// resolveStreamLinks would in this one: blocks until it ends, calls `sink` for each link pair as
// it arrives, and throws resolve::Error with the operation and message of the attempt's failure.
// An attempt that crashes, is killed, says anything malformed or runs past
// options.totalTimeout + program.grace fails with an Error of operation "attempt::run". The
// process is always gone when this returns or throws, a throwing sink included.
void run(std::string_view url, std::string_view cookie, const resolve::FetchOptions& options,
         const resolve::LinkSink& sink, const Program& program = {});

}  // namespace attempt
