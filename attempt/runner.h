#pragma once

// The window's side of an attempt: it starts the attempt's process, hands it the link and the
// cookie, and passes on what comes back. No page is read in the calling process.

#include <chrono>
#include <memory>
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

class Process;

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

// The same attempt in `process`, started ahead of it, with that process's program's grace; the
// time runs from this call. The process runs this one attempt and no other: one that has run
// one, or is no longer waiting for it, fails it with an Error of operation "attempt::run".
// Where the process has sent its whole answer, a failure included, it is left to exit on its
// own, and it is gone at the latest when `process` is destroyed, which a window does after it
// has shown the answer; otherwise (a crash, a malformed answer, its time past, a sink that
// throws) it is gone when this throws.
void run(Process& process, std::string_view url, std::string_view cookie,
         const resolve::FetchOptions& options, const resolve::LinkSink& sink);

// An attempt's process started before its attempt: it prepares and confines itself and waits
// for its one request. Destroying it stops it and waits for it to be gone. It ends as well with
// the thread that started it (as it does with a window that dies), so a thread that exits does
// not start one for later.
class Process {
public:
    // Throws resolve::Error of operation "attempt::run" where the program cannot be started.
    explicit Process(const Program& program);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // Whether it is still running and has not been given an attempt.
    bool waiting() const;
    // Its end of the channel, readable once the process has ended (or said anything, which a
    // waiting process does not): for a notifier that replaces one that died.
    int channel() const;
    int pid() const;

    struct State;

private:
    friend void run(Process&, std::string_view, std::string_view, const resolve::FetchOptions&,
                    const resolve::LinkSink&);
    friend void run(std::string_view, std::string_view, const resolve::FetchOptions&,
                    const resolve::LinkSink&, const Program&);
    std::unique_ptr<State> state_;
};

// The one process that waits for the next attempt. A window prepares it once its first frame
// is shown and again after each attempt, and takes it at a press.
class Spare {
public:
    explicit Spare(Program program = {}) : program_(std::move(program)) {}

    // Makes sure a process waits: keeps the one that does, or stops what the holder has (one
    // that died, or the last attempt's, exiting) and starts another. Allows one replace() again.
    // False where none could be started; the press then starts one and reports why.
    bool prepare() noexcept;
    // After the waiting process has died: reaps it and starts another in its place, once per
    // prepare(), so that a program that cannot wait is not started over and over. True where
    // it started one.
    bool replace() noexcept;
    // The waiting process for an attempt, or a new one where none waits (which throws as
    // Process does). Never hands out a process twice.
    std::unique_ptr<Process> take();
    // Holds the process of an attempt that has ended, until prepare() or take() stops it:
    // its exit costs nothing while the window shows the answer.
    void retire(std::unique_ptr<Process> spent);

    // The process that waits, or nullptr.
    const Process* waiting() const;

private:
    bool start() noexcept;

    Program program_;
    std::unique_ptr<Process> process_;  // waiting, dead, or the last attempt's
    bool replaced_ = false;
};

}  // namespace attempt
