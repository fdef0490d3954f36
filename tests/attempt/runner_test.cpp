#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "attempt/channel.h"
#include "attempt/runner.h"
#include "fake_service.h"
#include "processes.h"
#include "resolve/error.h"
#include "watch_page.h"

namespace {

using namespace std::chrono_literals;

const attempt::Program installed{MIRRODANE_ATTEMPT_HELPER};
const std::string secret = "sessionid=5ecret";

// The test build of the program: the same attempt, and hooks behind "test:" links.
attempt::Program withHooks(std::chrono::milliseconds grace = 10s) {
    return {MIRRODANE_ATTEMPT_TEST_HELPER, grace};
}

resolve::FetchOptions quick() {
    resolve::FetchOptions options;
    options.totalTimeout = 5s;
    options.cookieHost = "127.0.0.1";  // the fake service's, so that the cookie reaches it
    return options;
}

struct Outcome {
    std::vector<std::string> pairs;
    std::string operation;  // empty when it succeeded
    std::string message;
};

Outcome attemptOf(const std::string& url, const attempt::Program& program,
                  const resolve::FetchOptions& options = quick()) {
    Outcome outcome;
    try {
        attempt::run(
            url, secret, options, [&](const std::string& pair) { outcome.pairs.push_back(pair); },
            program);
    } catch (const resolve::Error& e) {
        outcome.operation = e.operation();
        outcome.message = e.what();
    }
    return outcome;
}

std::string hex(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        constexpr char digits[] = "0123456789abcdef";
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// Every attempt leaves no process and no descriptor behind.
class Runner : public testing::Test {
protected:
    void SetUp() override { descriptors_ = fake::openDescriptors(); }
    void TearDown() override {
        EXPECT_EQ(fake::childProcesses(), std::vector<pid_t>{});
        EXPECT_EQ(fake::openDescriptors(), descriptors_);
    }

private:
    std::size_t descriptors_ = 0;
};

TEST(RunnerProgram, IsFoundBesideTheWindowsProgram) {
    EXPECT_EQ(attempt::helperBeside("/usr/bin/mirrodane"),
              "/usr/libexec/mirrodane/mirrodane-attempt");
    EXPECT_EQ(attempt::helperBeside("/opt/x/bin/mirrodane"),
              "/opt/x/libexec/mirrodane/mirrodane-attempt");
    // The build tree lays the two programs out as they are installed.
    EXPECT_EQ(attempt::helperBeside(MIRRODANE_WINDOW_PROGRAM), MIRRODANE_ATTEMPT_HELPER);
}

TEST_F(Runner, PassesOnEachPairInOrder) {
    fake::FakeService service;
    service.serve("/two", {200,
                           fake::watchPage(fake::hydrationJson(
                               {{"720p", "https://v/first"}, {"720P", "https://v/second"}},
                               {"https://a/low", "https://a/high"})),
                           "text/html",
                           {}});
    const Outcome outcome = attemptOf(service.url("/two"), installed);
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(outcome.pairs, (std::vector<std::string>{"https://v/first\nhttps://a/high",
                                                       "https://v/second\nhttps://a/high"}));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].header("cookie"), secret);
}

TEST_F(Runner, FailuresKeepTheLibrarysOperationAndMessage) {
    fake::FakeService service;
    std::string badBase64 = fake::watchPage(
        fake::hydrationJson({{"720p", "https://v/720"}}, {"https://a/low", "https://a/high"}));
    for (std::size_t at = 0; (at = badBase64.find(R"("main_url":")", at)) != std::string::npos;) {
        at += 12;
        badBase64.replace(at, badBase64.find('"', at) - at, "QQ");  // no padding
    }
    service.serve("/base64", {200, badBase64, "text/html", {}});
    service.serve("/empty", {200, "<html></html>", "text/html", {}});
    service.serve(
        "/one-audio",
        {200,
         fake::watchPage(fake::hydrationJson({{"720p", "https://v/720"}}, {"https://a/1"})),
         "text/html",
         {}});

    const struct {
        std::string url;
        const char* operation;
        const char* message;
    } cases[] = {
        {"ftp://x/", "fetchWatchPage", "only http and https links can be fetched"},
        {service.url("/missing"), "extractHydratedData",
         "the page holds no hydration data (the server answered with HTTP status 404)"},
        {service.url("/empty"), "extractHydratedData", "the page holds no hydration data"},
        {service.url("/one-audio"), "resolveStreamLinks",
         "dynamic_audio_list has 1 element, and the audio stream is its second"},
        {service.url("/base64"), "decodeMainUrl", "is not valid Base64"},
        {"test:pairs:1:" + std::to_string(attempt::maxPairBytes + 1), "attempt::serve",
         "a link pair is 1048577 bytes long; the most that is passed on is 1048576"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Outcome outcome = attemptOf(c.url, withHooks());
        EXPECT_EQ(outcome.operation, c.operation);
        EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
        EXPECT_EQ(outcome.message.find("5ecret"), std::string::npos);
    }
}

TEST_F(Runner, AProcessThatEndsWithoutItsEndFails) {
    const struct {
        const char* hook;
        std::vector<std::string> pairs;
        const char* message;
    } cases[] = {
        {"test:abort", {}, "the attempt's process ended unexpectedly: signal 6"},
        {"test:pair-then-abort",
         {"https://v/before\nhttps://a/before"},
         "the attempt's process ended unexpectedly: signal 6"},
        {"test:exit", {}, "the attempt's process ended unexpectedly: exit status 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        const Outcome outcome = attemptOf(c.hook, withHooks());
        EXPECT_EQ(outcome.pairs, c.pairs);
        EXPECT_EQ(outcome.operation, "attempt::run");
        EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
    }
}

TEST_F(Runner, AProcessKilledFromOutsideFails) {
    std::atomic<bool> killed = false;
    std::thread killer([&] {
        for (int i = 0; i < 1000 && !killed; ++i) {
            for (const pid_t child : fake::childProcesses()) killed = kill(child, SIGKILL) == 0;
            std::this_thread::sleep_for(10ms);
        }
    });
    const Outcome outcome = attemptOf("test:hang", withHooks());
    killer.join();
    EXPECT_TRUE(killed);
    EXPECT_EQ(outcome.message, "the attempt's process ended unexpectedly: signal 9");
}

// Whether it keeps silent or keeps answering: in the second row the window takes each pair
// slowly, so that more is always waiting to be read, and 10,000 pairs would take 20 s. The process
// is stopped no sooner than its time (the fetch's limit and the grace) and within 1.5 times it,
// which leaves a busy machine a second to start the process and reap it; a limit twice as long
// fails.
TEST_F(Runner, AProcessPastItsTimeIsStopped) {
    resolve::FetchOptions options;
    options.totalTimeout = 1s;
    const std::chrono::milliseconds grace = 1s;
    const auto limit = options.totalTimeout + grace;
    const struct {
        const char* hook;
        std::chrono::milliseconds perPair;
    } cases[] = {{"test:hang", 0ms}, {"test:pairs:10000:1000", 2ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        const auto start = std::chrono::steady_clock::now();
        std::string failure;
        try {
            attempt::run(
                c.hook, secret, options,
                [&](const std::string&) { std::this_thread::sleep_for(c.perPair); },
                withHooks(grace));
        } catch (const resolve::Error& e) {
            failure = e.what();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(failure, "the attempt's process did not end within 2 s; it was stopped");
        EXPECT_GE(took, limit);
        EXPECT_LT(took, limit * 3 / 2);
    }
}

// A window's process that dies without stopping its attempt (a crash, a kill) takes the attempt,
// which holds the cookie, with it. A forked process stands in for the window and ends as soon as
// it has the attempt's process id, running no destructor; this process adopts the orphan, to
// see how it ends.
TEST(RunnerProcess, EndsWithTheWindowsProcess) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t window = fork();
    ASSERT_GE(window, 0);
    if (window == 0) {
        close(ends[0]);
        try {
            attempt::run(
                "test:pid-then-hang", secret, quick(),
                [&](const std::string& pid) {
                    const bool sent = write(ends[1], pid.data(), pid.size()) > 0;
                    std::_Exit(sent ? 0 : 1);
                },
                withHooks());
        } catch (...) {
        }
        std::_Exit(1);
    }
    close(ends[1]);
    char text[32] = {};
    const ssize_t n = read(ends[0], text, sizeof text - 1);
    close(ends[0]);
    waitpid(window, nullptr, 0);
    ASSERT_GT(n, 0) << "the attempt sent no process id";
    const pid_t attempt = std::atoi(text);

    const std::optional<int> status = fake::endOfOrphan(attempt, 5s);
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    ASSERT_TRUE(status) << "the attempt outlived its window by 5 s";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
}

TEST_F(Runner, MalformedAnswersFailAndStopTheProcess) {
    using attempt::Failure;
    using attempt::FailureKind;
    const std::string pair = attempt::encodePair("https://v/1\nhttps://a/1");
    const std::string unknownOperation =
        attempt::encodeFailure({FailureKind::error, "rm -rf /", "gone"});
    // A byte past the message, counted in the length: a short body's length is its first byte.
    std::string withByte =
        attempt::encodeFailure({FailureKind::error, "fetchWatchPage", "m"}) + "x";
    ++withByte[0];
    std::string controls = attempt::encodeFailure(
        {FailureKind::error, "fetchWatchPage", "\x1b]0;owned\x07 then " + std::string(9000, 'x')});
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> pairs;
        std::string message;
    } cases[] = {
        {"unknown kind", std::string("\0\0\0\0\xff", 5), {}, "a message of unknown kind 255"},
        {"a request from the attempt",
         std::string("\0\0\0\0\x01", 5),
         {},
         "a message of unknown kind 1"},
        {"a pair over its limit",
         std::string("\xff\xff\xff\x7f\x02", 5),
         {},
         "a message of 2147483647 bytes where the most is 1048576"},
        {"a pair, then a done with a body",
         pair + std::string("\x01\0\0\0\x03x", 6),
         {"https://v/1\nhttps://a/1"},
         "a message of 1 bytes where the most is 0"},
        {"a pair after the end",
         attempt::encodeDone() + pair,
         {},
         "bytes after the end of the answer"},
        {"a failure cut short",
         std::string("\x08\0\0\0\x04\x01\x20\0\0\0abc", 13),
         {},
         "the failure is cut short"},
        {"a failure of an unknown operation",
         unknownOperation,
         {},
         "a failure raised by an unknown operation \"rm -rf /\""},
        {"a failure with a byte after its message",
         withByte,
         {},
         "the failure has 1 bytes after its last field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = attemptOf("test:raw:" + hex(c.bytes), withHooks());
        EXPECT_EQ(outcome.pairs, c.pairs);
        EXPECT_EQ(outcome.operation, "attempt::run");
        EXPECT_NE(
            outcome.message.find("the attempt's process sent a malformed answer: " + c.message),
            std::string::npos)
            << outcome.message;
    }

    // A well-formed failure's text is the attempt's own words, escaped and bounded.
    const Outcome escaped = attemptOf("test:raw:" + hex(controls), withHooks());
    EXPECT_EQ(escaped.operation, "fetchWatchPage");
    EXPECT_TRUE(escaped.message.starts_with("\\x1b]0;owned\\x07 then xxx")) << escaped.message;
    EXPECT_LT(escaped.message.size(), 4200u);
    EXPECT_TRUE(escaped.message.ends_with("..."));
}

TEST_F(Runner, AnAnswerPastItsLimitsFails) {
    const struct {
        std::string hook;
        const char* message;
        std::size_t pairs;
    } cases[] = {
        // Pairs of 1 MiB, each within its own limit, 65 of them past the whole answer's 64 MiB;
        // the 64th is still arriving when the total is passed.
        {"test:pairs:65:" + std::to_string(attempt::maxPairBytes),
         "an answer of more than 67108864 bytes", 63},
        {"test:pairs:10001:1", "more than 10000 link pairs", 10'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        std::size_t pairs = 0;
        try {
            attempt::run(
                c.hook, "", quick(), [&](const std::string&) { ++pairs; }, withHooks());
            ADD_FAILURE() << "no failure";
        } catch (const resolve::Error& e) {
            EXPECT_EQ(e.what(),
                      "the attempt's process sent a malformed answer: " + std::string(c.message));
        }
        EXPECT_EQ(pairs, c.pairs);
    }
}

TEST_F(Runner, ASinkThatThrowsStopsTheAttempt) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(attempt::run(
                     "test:pair-then-hang", "", quick(),
                     [](const std::string&) { throw std::runtime_error("full"); }, withHooks()),
                 std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(Runner, AProgramThatCannotStartFails) {
    const Outcome missing = attemptOf("https://x/", {"/nonexistent/mirrodane-attempt"});
    EXPECT_EQ(missing.operation, "attempt::run");
    EXPECT_EQ(missing.message,
              "cannot start the attempt's process /nonexistent/mirrodane-attempt: No such file "
              "or directory");
    // A program that is not the attempt's reads no request and ends.
    const Outcome other = attemptOf("https://x/", {"/bin/true"});
    EXPECT_NE(other.message.find("the attempt's process ended unexpectedly: exit status 0"),
              std::string::npos)
        << other.message;
}

// Waits up to 5 s for `done`.
template <typename Done>
bool eventually(Done done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
}

// The pid a "test:pid" attempt in `process` reports, or its failure.
std::string pidOf(attempt::Process& process, const std::string& link = "test:pid") {
    std::string answer;
    try {
        attempt::run(process, link, secret, quick(),
                     [&](const std::string& pair) { answer = pair; });
    } catch (const resolve::Error& e) {
        answer = e.what();
    }
    return answer;
}

// The next attempt's process waits, confined before it has any request, and runs the attempt
// it is taken for; the one after runs in another process, and the last is stopped and reaped
// as the next one starts.
TEST_F(Runner, TheNextAttemptsProcessWaitsConfinedAhead) {
    attempt::Spare spare(withHooks());
    ASSERT_TRUE(spare.prepare());
    const attempt::Process* waiting = spare.waiting();
    ASSERT_NE(waiting, nullptr);
    const pid_t first = waiting->pid();
    EXPECT_TRUE(eventually([&] { return fake::confined(first); }));
    EXPECT_TRUE(spare.prepare());
    EXPECT_EQ(spare.waiting(), waiting) << "a second process was started beside the first";

    std::unique_ptr<attempt::Process> process = spare.take();
    EXPECT_EQ(spare.waiting(), nullptr);
    EXPECT_EQ(pidOf(*process), std::to_string(first));
    spare.retire(std::move(process));
    ASSERT_TRUE(spare.prepare());
    const pid_t second = spare.waiting()->pid();
    EXPECT_NE(second, first);
    EXPECT_EQ(fake::childProcesses(), std::vector<pid_t>{second});
}

// Each attempt has a process of its own that has seen no other attempt's link or cookie, and
// a process runs one attempt only.
TEST_F(Runner, AProcessRunsOneAttempt) {
    attempt::Spare spare(withHooks());
    for (const char* cookie : {"sessionid=first", "sessionid=second"}) {
        spare.prepare();
        std::unique_ptr<attempt::Process> process = spare.take();
        std::string seen;
        attempt::run(*process, "test:cookies", cookie, quick(),
                     [&](const std::string& pair) { seen = pair; });
        EXPECT_EQ(seen, cookie);
        EXPECT_EQ(pidOf(*process), "the attempt's process has already run an attempt");
        spare.retire(std::move(process));
    }
}

// A program that dies while it waits is started again once, not over and over; a press then
// starts one as it would without any waiting, and the next prepare() may replace again.
TEST_F(Runner, AWaitingProcessThatDiesIsReplacedOnce) {
    attempt::Spare spare(withHooks());
    ASSERT_TRUE(spare.prepare());
    EXPECT_FALSE(spare.replace()) << "replaced one that still waits";
    std::vector<pid_t> started;
    for (int round = 0; round < 2; ++round) {
        const pid_t pid = spare.waiting()->pid();
        started.push_back(pid);
        kill(pid, SIGKILL);
        ASSERT_TRUE(eventually([&] { return spare.waiting() == nullptr; }));
        if (round == 0) {
            EXPECT_TRUE(spare.replace());
        }
    }
    EXPECT_FALSE(spare.replace());
    EXPECT_EQ(spare.waiting(), nullptr);
    EXPECT_EQ(fake::childProcesses(), std::vector<pid_t>{}) << "the dead one is not reaped";
    EXPECT_NE(started[0], started[1]);

    std::unique_ptr<attempt::Process> process = spare.take();
    const std::string pid = pidOf(*process);
    EXPECT_EQ(pid, std::to_string(process->pid()));
    spare.retire(std::move(process));
    ASSERT_TRUE(spare.prepare());
    kill(spare.waiting()->pid(), SIGKILL);
    ASSERT_TRUE(eventually([&] { return spare.waiting() == nullptr; }));
    EXPECT_TRUE(spare.replace());
}

// A process taken ahead keeps the guarantees of an attempt started at the press: its failures,
// its end, its time.
TEST_F(Runner, AnAttemptInAProcessStartedAheadFailsAsAnyOther) {
    resolve::FetchOptions options;
    options.totalTimeout = 1s;
    const struct {
        const char* link;
        std::string message;
    } cases[] = {
        {"ftp://x/", "only http and https links can be fetched"},
        {"test:abort", "the attempt's process ended unexpectedly: signal 6"},
        {"test:raw:00000000ff", "a message of unknown kind 255"},
        {"test:hang", "the attempt's process did not end within 2 s; it was stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        attempt::Process process(withHooks(1s));
        std::string message;
        try {
            attempt::run(process, c.link, secret, options, [](const std::string&) {});
        } catch (const resolve::Error& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // One that died before its attempt says so at the press.
    attempt::Process gone(withHooks());
    kill(gone.pid(), SIGKILL);
    EXPECT_EQ(pidOf(gone), "the attempt's process ended unexpectedly: signal 9");
}

}  // namespace
