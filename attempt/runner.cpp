#include "attempt/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "attempt/channel.h"
#include "resolve/error.h"

extern char** environ;

namespace attempt {
namespace {

constexpr const char* operation = "attempt::run";
// The most of the attempt's own words that goes into a report.
constexpr std::size_t maxReportBytes = 4096;
// How long an attempt that has sent its end may take to exit before it is stopped.
constexpr std::chrono::milliseconds exitGrace{2000};

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& message) { throw resolve::Error(operation, message); }

[[noreturn]] void failSystem(const std::string& what, int error) {
    fail(what + ": " + std::generic_category().message(error));
}

[[noreturn]] void failMalformed(const std::string& what) {
    fail("the attempt's process sent a malformed answer: " + what);
}

std::string seconds(std::chrono::milliseconds time) {
    const auto count = time.count();
    std::string text = std::to_string(count / 1000);
    if (count % 1000 != 0) {
        std::string fraction = std::to_string(1000 + count % 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { close(); }

    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The attempt's process, reaped whatever happens: stopped first if it has not ended.
class Child {
public:
    explicit Child(pid_t pid)
        : pid_(pid), exited_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!status_) stop();
    }

    // Its wait status once it has ended, or nothing if it is still running at `deadline`.
    std::optional<int> waitUntil(Clock::time_point deadline) {
        while (!status_) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR)) {
                status_ = done == pid_ ? status : 0;
                break;
            }
            if (Clock::now() >= deadline) break;
            // A kernel without pidfd_open (before 5.3) is asked again every 10 ms.
            pollfd exited{exited_.get(), POLLIN, 0};
            if (exited_.get() < 0) {
                poll(nullptr, 0, std::min(10, millisecondsUntil(deadline)));
            } else {
                poll(&exited, 1, millisecondsUntil(deadline));
            }
        }
        return status_;
    }

    pid_t pid() const { return pid_; }

    // Whether it has not ended yet; reaps it if it has.
    bool running() { return !waitUntil(Clock::now()); }

    // Kills it and waits for it to be gone.
    int stop() {
        if (!status_) {
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = status;
        }
        return *status_;
    }

private:
    pid_t pid_;
    Descriptor exited_;  // readable once the process has ended
    std::optional<int> status_;
};

std::unique_ptr<Child> spawn(const Program& program, const Descriptor& channel) {
    // dup2 onto the descriptor it already has would leave it closed on exec.
    Descriptor moved;
    int childEnd = channel.get();
    if (childEnd == channelDescriptor) {
        moved = Descriptor(fcntl(childEnd, F_DUPFD_CLOEXEC, channelDescriptor + 1));
        if (moved.get() < 0) failSystem("cannot start the attempt's process", errno);
        childEnd = moved.get();
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, childEnd, channelDescriptor);
    // Nothing it prints reaches the user's terminal, where it could pass for ours. A sanitizer
    // build keeps standard error for the sanitizers' reports.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
#ifndef MIRRODANE_ATTEMPT_KEEPS_STDERR
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#endif
    // Signals as a fresh process has them, whatever the window ignores or blocks; and a session
    // of its own, without the terminal, which it could otherwise type into.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<std::string> words{program.path};
    words.insert(words.end(), program.arguments.begin(), program.arguments.end());
    std::vector<std::string> variables = attemptEnvironment(environ);
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (std::string& text : strings) list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(words);
    std::vector<char*> envp = pointers(variables);
    const std::string& path = program.path;
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        failSystem("cannot start the attempt's process " + reportable(path, maxReportBytes), error);
    return std::make_unique<Child>(pid);
}

// The name that a failure from the attempt's process gives, as the one this program holds: an
// Error keeps a pointer to its operation's name, which must outlive the message it came in.
const char* knownOperation(std::string_view name) {
    for (const char* known : resolve::operation::all)
        if (name == known) return known;
    if (name == helperOperation) return helperOperation;
    failMalformed("a failure raised by an unknown operation \"" +
                  reportable(name, maxOperationBytes) + "\"");
}

[[noreturn]] void raise(const Failure& failure) {
    const std::string message = reportable(failure.message, maxReportBytes);
    switch (failure.kind) {
        case FailureKind::error: throw resolve::Error(knownOperation(failure.operation), message);
        case FailureKind::outOfMemory: throw std::bad_alloc();
        case FailureKind::other:
            fail("the attempt failed: " + reportable(failure.operation, maxOperationBytes) + ": " +
                 message);
    }
    failMalformed("a failure of unknown kind");
}

// One attempt's conversation, from the window's end of the socket.
class Session {
public:
    Session(const Descriptor& socket, Child& child, std::chrono::milliseconds limit)
        : socket_(socket), child_(&child), limit_(limit), deadline_(Clock::now() + limit) {}

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent =
                ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            } else if (errno == EAGAIN || errno == EINTR) {
                waitFor(POLLOUT);
            } else if (errno == EPIPE || errno == ECONNRESET) {
                ended();  // it is gone before taking the request: say how
            } else {
                failSystem("cannot send the attempt its request", errno);
            }
        }
    }

    // Passes each pair to `sink` until the end: nothing for done, or the failure.
    std::optional<Failure> receive(const resolve::LinkSink& sink) {
        for (;;) {
            while (std::optional<Message> message = next()) {
                if (message->kind == Kind::pair) {
                    if (++pairs_ > maxPairs)
                        failMalformed("more than " + std::to_string(maxPairs) + " link pairs");
                    sink(message->body);
                } else if (message->kind == Kind::done) {
                    return std::nullopt;
                } else {
                    return decode(message->body);
                }
            }
            // A process that keeps sending is held to the time as well as one that is silent.
            if (Clock::now() >= deadline_) timedOut();
            if (!read()) ended();
        }
    }

    // After the end: nothing more may come, and the process exits. One that lingers is stopped.
    // `waitForExit`: otherwise only what has arrived is looked at, and the process is left to
    // exit on its own while the answer is shown.
    void finish(bool waitForExit) {
        const auto deadline =
            waitForExit ? std::min(deadline_, Clock::now() + exitGrace) : Clock::now();
        bool more = framer_.pending();
        if (!more && readable(deadline))
            more = recv(socket_.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT) > 0;
        if (more) failMalformed("bytes after the end of the answer");
        if (waitForExit && !child_->waitUntil(deadline)) child_->stop();
    }

private:
    std::optional<Message> next() {
        try {
            return framer_.next();
        } catch (const ChannelError& e) {
            failMalformed(e.what());
        }
    }

    static Failure decode(std::string_view body) {
        try {
            return decodeFailure(body);
        } catch (const ChannelError& e) {
            failMalformed(e.what());
        }
    }

    bool readable(Clock::time_point deadline) {
        pollfd ready{socket_.get(), POLLIN, 0};
        int n = 0;
        do {
            n = poll(&ready, 1, millisecondsUntil(deadline));
        } while (n < 0 && errno == EINTR);
        return n > 0;
    }

    void waitFor(short events) {
        pollfd ready{socket_.get(), events, 0};
        for (;;) {
            const int n = poll(&ready, 1, millisecondsUntil(deadline_));
            if (n > 0) return;
            if (n == 0 && Clock::now() >= deadline_) timedOut();
            if (n < 0 && errno != EINTR) failSystem("cannot wait for the attempt", errno);
        }
    }

    // Reads what arrives before the deadline; false at the end of the stream.
    bool read() {
        for (;;) {
            const ssize_t n = recv(socket_.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (n > 0) {
                received_ += static_cast<std::size_t>(n);
                if (received_ > maxAnswerBytes)
                    failMalformed("an answer of more than " + std::to_string(maxAnswerBytes) +
                                  " bytes");
                framer_.feed(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
                return true;
            }
            if (n == 0 || errno == ECONNRESET) return false;
            if (errno == EAGAIN) {
                waitFor(POLLIN);
            } else if (errno != EINTR) {
                failSystem("cannot read the attempt's answer", errno);
            }
        }
    }

    [[noreturn]] void timedOut() {
        child_->stop();
        fail("the attempt's process did not end within " + seconds(limit_) + "; it was stopped");
    }

    // The process has closed its end without finishing its answer.
    [[noreturn]] void ended() {
        const std::optional<int> status = child_->waitUntil(deadline_);
        if (!status) timedOut();
        if (WIFSIGNALED(*status))
            fail("the attempt's process ended unexpectedly: signal " +
                 std::to_string(WTERMSIG(*status)));
        fail("the attempt's process ended unexpectedly: exit status " +
             std::to_string(WEXITSTATUS(*status)) + ", before the end of its answer");
    }

    const Descriptor& socket_;
    Child* child_;
    std::chrono::milliseconds limit_;
    Clock::time_point deadline_;
    Framer framer_{false};
    std::size_t received_ = 0;
    std::size_t pairs_ = 0;
    std::array<char, 64 * 1024> buffer_{};
};

}  // namespace

std::vector<std::string> attemptEnvironment(char** environment) {
    // Both cases of the proxies' names, as libcurl reads them.
    static constexpr std::string_view read[] = {
        "http_proxy",
        "https_proxy",
        "all_proxy",
        "no_proxy",
        "HTTPS_PROXY",
        "ALL_PROXY",
        "NO_PROXY",
        "OPENSSL_CONF",
        "RES_OPTIONS",
        "LOCALDOMAIN",
        "HOSTALIASES",
#ifdef MIRRODANE_ATTEMPT_KEEPS_STDERR
        // The sanitizers' own settings, in the builds that have them.
        "ASAN_OPTIONS",
        "UBSAN_OPTIONS",
#endif
    };
    std::vector<std::string> kept;
    for (char** variable = environment; variable != nullptr && *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name.size() < entry.size() &&
            std::find(std::begin(read), std::end(read), name) != std::end(read))
            kept.emplace_back(entry);
    }
    return kept;
}

std::string helperBeside(std::string_view program) {
    const std::filesystem::path prefix = std::filesystem::path(program).parent_path().parent_path();
    return (prefix / "libexec/mirrodane/mirrodane-attempt").string();
}

std::string installedHelper() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return helperBeside(error ? "/usr/bin/mirrodane" : self.string());
}

struct Process::State {
    std::chrono::milliseconds grace;
    Descriptor socket;  // the window's end of the channel
    std::unique_ptr<Child> child;
    bool used = false;
};

Process::Process(const Program& program) : state_(std::make_unique<State>()) {
    state_->grace = program.grace;
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0)
        failSystem("cannot make the attempt's channel", errno);
    state_->socket = Descriptor(ends[0]);
    const Descriptor theirs(ends[1]);
    state_->child = spawn(program, theirs);
}

Process::~Process() = default;

bool Process::waiting() const {
    if (state_->used) return false;
    // It has ended, or it has said something, which a waiting process never does. Its channel
    // tells first: the process closes it on its way out, before it can be reaped.
    pollfd ended{state_->socket.get(), POLLIN, 0};
    while (poll(&ended, 1, 0) < 0 && errno == EINTR) {
    }
    return ended.revents == 0 && state_->child->running();
}

int Process::channel() const { return state_->socket.get(); }

int Process::pid() const { return state_->child->pid(); }

namespace {

void runIn(Process::State& state, std::string_view url, std::string_view cookie,
           const resolve::FetchOptions& options, const resolve::LinkSink& sink, bool waitForExit) {
    if (state.used) fail("the attempt's process has already run an attempt");
    state.used = true;
    std::optional<Failure> failure;
    try {
        std::string request;
        try {
            request = encodeRequest({std::string(url), std::string(cookie), options});
        } catch (const ChannelError& e) {
            fail(e.what());
        }
        Session session(state.socket, *state.child, options.totalTimeout + state.grace);
        session.send(request);
        failure = session.receive(sink);
        session.finish(waitForExit);
    } catch (...) {
        state.child->stop();
        throw;
    }
    // A process that has given its whole answer, a failure too, exits on its own.
    if (failure) raise(*failure);
}

}  // namespace

void run(Process& process, std::string_view url, std::string_view cookie,
         const resolve::FetchOptions& options, const resolve::LinkSink& sink) {
    runIn(*process.state_, url, cookie, options, sink, false);
}

void run(std::string_view url, std::string_view cookie, const resolve::FetchOptions& options,
         const resolve::LinkSink& sink, const Program& program) {
    Process process(program);
    runIn(*process.state_, url, cookie, options, sink, true);
}

bool Spare::start() noexcept {
    try {
        process_ = std::make_unique<Process>(program_);
        return true;
    } catch (...) {
        return false;  // the press tries again, and reports why it could not
    }
}

bool Spare::prepare() noexcept {
    replaced_ = false;
    if (process_ && process_->waiting()) return true;
    process_.reset();
    return start();
}

bool Spare::replace() noexcept {
    if (!process_ || process_->waiting()) return false;
    process_.reset();  // reaped, whether or not another takes its place
    if (replaced_) return false;
    replaced_ = true;
    return start();
}

std::unique_ptr<Process> Spare::take() {
    if (process_ && process_->waiting()) return std::move(process_);
    process_.reset();
    return std::make_unique<Process>(program_);
}

void Spare::retire(std::unique_ptr<Process> spent) { process_ = std::move(spent); }

const Process* Spare::waiting() const {
    return process_ && process_->waiting() ? process_.get() : nullptr;
}

}  // namespace attempt
