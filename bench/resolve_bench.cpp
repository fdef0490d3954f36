// Throughput of link resolution on generated watch pages, beside a single memchr pass over more
// memory than the processor caches, the page search beside RE2, an end-to-end run beside libcurl
// alone in this process and beside the curl program, and an attempt in its confined process
// beside the same attempt in this one, and the room a fetched page is written into. See
// docs/performance.md.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <re2/re2.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "attempt/runner.h"
#include "codings.h"
#include "fake_service.h"
#include "pages.h"
#include "resolution.h"
#include "resolve/resolve.h"
#include "resolve/transfer.h"
#include "resolve/utf8.h"
#include "test_pki.h"

#ifdef MIRRODANE_OLD_EXTRACTION
#include "legacy_extract.h"
#endif

extern char** environ;

namespace {

using benchmark::State;

void reportBytes(State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// A byte no page holds, so memchr reads all of `page`. On a page that stays in the processor's
// caches this is the cache's speed; on more bytes than the last-level cache holds, the memory's.
void scanOnce(State& state, const std::string& page) {
    constexpr char absent = '\x01';
    if (page.find(absent) != std::string::npos) return state.SkipWithError("the byte is present");
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): bytes are searched, not a C string
    for (auto _ : state) benchmark::DoNotOptimize(std::memchr(page.data(), absent, page.size()));
    reportBytes(state, page.size());
}

// Twice the last-level cache that the C library reports (at least 256 MiB), rounded up to MiB.
std::size_t beyondCacheBytes() {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const long reported = std::max(sysconf(_SC_LEVEL3_CACHE_SIZE), sysconf(_SC_LEVEL2_CACHE_SIZE));
    const std::size_t bytes =
        std::max(2 * static_cast<std::size_t>(std::max(reported, 0L)), 256 * MiB);
    return (bytes + MiB - 1) / MiB * MiB;
}

// The 50 MiB realistic page over and over, to beyondCacheBytes().
void scanBeyondCache(State& state) {
    const std::string& page = bench::page("realistic/50MiB");
    std::string bytes(beyondCacheBytes(), ' ');
    for (std::size_t at = 0; at < bytes.size(); at += page.size())
        page.copy(bytes.data() + at, bytes.size() - at);
    state.counters["MiB"] = static_cast<double>(bytes.size() >> 20);
    scanOnce(state, bytes);
}

void resolvePage(State& state, const std::string& page) {
    if (!bench::resolvesAsExpected(page)) return state.SkipWithError("wrong link pair");
    for (auto _ : state) benchmark::DoNotOptimize(bench::resolvePair(page));
    reportBytes(state, bench::bytesRead(page));
}

// Times the slow page and the realistic page of its size in turn, so that both see the same
// machine; the iteration time is the slow page's.
void resolveSlowPage(State& state, const std::string& slow, const std::string& realistic) {
    if (!bench::resolvesAsExpected(slow) || !bench::resolvesAsExpected(realistic))
        return state.SkipWithError("wrong link pair");
    double slowSeconds = 0;
    double realisticSeconds = 0;
    for (auto _ : state) {
        const double seconds = bench::secondsOf([&] { bench::resolvePair(slow); });
        realisticSeconds += bench::secondsOf([&] { bench::resolvePair(realistic); });
        slowSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    reportBytes(state, bench::bytesRead(slow));
    state.counters["per_byte_vs_realistic"] =
        (slowSeconds / static_cast<double>(bench::bytesRead(slow))) /
        (realisticSeconds / static_cast<double>(bench::bytesRead(realistic)));
}

#ifdef MIRRODANE_OLD_EXTRACTION
// The extraction before the one-pass grammar, built from an earlier commit by
// bench/old-beside-new, and today's, timed in turn on the same page; the iteration time is
// today's.
void oldBesideNew(State& state, const std::string& page) {
    auto oldPair = [&] {
        const resolve::HydratedData data = legacy::extractHydratedData(page);
        std::string pairs;
        resolve::resolveStreamLinks(data, [&](const std::string& pair) { pairs += pair; });
        return pairs;
    };
    if (!bench::resolvesAsExpected(page) || oldPair() != bench::expectedPair())
        return state.SkipWithError("wrong link pair");
    double oldSeconds = 0;
    double newSeconds = 0;
    for (auto _ : state) {
        const double seconds = bench::secondsOf([&] { bench::resolvePair(page); });
        oldSeconds += bench::secondsOf([&] { oldPair(); });
        newSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    const std::size_t read = bench::bytesRead(page);
    reportBytes(state, read);
    state.counters["old_MiB_per_s"] =
        static_cast<double>(state.iterations() * read) / oldSeconds / (1 << 20);
    state.counters["speedup"] = oldSeconds / newSeconds;
}
#endif

// The page search the team wrote, which gives the hydration text's bounds.
void findOwn(State& state, const std::string& page) {
    for (auto _ : state) benchmark::DoNotOptimize(resolve::findHydrationText(page));
    reportBytes(state, bench::bytesRead(page));
}

// The same pattern in RE2 with a capture group, which gives the text itself but makes RE2 run
// its slow matcher over the match for the group's bounds...
void findRe2Capture(State& state, const std::string& page) {
    const RE2 pattern("window._SSR_HYDRATED_DATA=(.*?)</script");
    re2::StringPiece captured;
    if (!RE2::PartialMatch(page, pattern, &captured) ||
        std::string_view(captured.data(), captured.size()) != resolve::findHydrationText(page))
        return state.SkipWithError("RE2 and the own search disagree");
    for (auto _ : state) benchmark::DoNotOptimize(RE2::PartialMatch(page, pattern, &captured));
    reportBytes(state, bench::bytesRead(page));
}

// ...and without the group: the whole match's bounds, which RE2 finds with its automata alone,
// and the text cut from them (the match starts with the marker up to its "=" and ends with
// "</script").
void findRe2NoCapture(State& state, const std::string& page) {
    const RE2 pattern("window._SSR_HYDRATED_DATA=.*?</script");
    auto find = [&]() -> std::optional<std::string_view> {
        re2::StringPiece match;
        if (!pattern.Match(page, 0, page.size(), RE2::UNANCHORED, &match, 1)) return std::nullopt;
        static constexpr std::string_view name = "_SSR_HYDRATED_DATA=";
        std::string_view text(match.data(), match.size());
        text.remove_prefix(text.find(name) + name.size());
        text.remove_suffix(std::string_view("</script").size());
        return text;
    };
    if (find() != resolve::findHydrationText(page))
        return state.SkipWithError("RE2 and the own search disagree");
    for (auto _ : state) benchmark::DoNotOptimize(find());
    reportBytes(state, bench::bytesRead(page));
}

// ...and, as the least RE2 can do with the pattern, whether the page holds a match at all, which
// its forward automaton answers at the match's end: the text's bounds are not known.
void findRe2Found(State& state, const std::string& page) {
    const RE2 pattern("window._SSR_HYDRATED_DATA=.*?</script");
    if (!RE2::PartialMatch(page, pattern)) return state.SkipWithError("RE2 finds no match");
    for (auto _ : state) benchmark::DoNotOptimize(RE2::PartialMatch(page, pattern));
    reportBytes(state, bench::bytesRead(page));
}

// A temporary file that goes with the object.
struct TemporaryFile {
    std::string path;
    explicit TemporaryFile(const std::string& contents) {
        char name[] = "/tmp/resolve_bench.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) throw std::runtime_error("cannot make a temporary file");
        close(fd);
        path = name;
        std::ofstream(path, std::ios::binary) << contents;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { std::remove(path.c_str()); }

    std::string read() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

int run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.data()));
    argv.push_back(nullptr);
    pid_t child;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The same request through libcurl alone: a fresh handle, as the library makes for each fetch,
// the body appended to room reserved beforehand; nothing is checked, repaired or resolved.
bool fetchWithLibcurl(const std::string& url, curl_slist* fields, const std::string& authority,
                      std::string& body) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    if (!curl) return false;
    curl_blob certificates{const_cast<char*>(authority.data()), authority.size(), CURL_BLOB_COPY};
    body.clear();
    // As in the library, "" decodes br without adding a second accept-encoding field.
    return curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str()) == CURLE_OK &&
           curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, fields) == CURLE_OK &&
           curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK &&
           curl_easy_setopt(curl.get(), CURLOPT_CAINFO_BLOB, &certificates) == CURLE_OK &&
           curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &appendBody) == CURLE_OK &&
           curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body) == CURLE_OK &&
           curl_easy_perform(curl.get()) == CURLE_OK;
}

// The 5 MiB realistic page, compressed with br, over HTTPS from the local fake service: the
// library's fetch, extraction and walk; libcurl alone fetching the same link with the same header
// fields (as the service saw them) in this process; and the curl program doing the same to
// /dev/null, which adds starting a process, loading its libraries and reading the system's
// certificates. In turn; the iteration time is the library's.
void endToEnd(State& state) {
    const std::string& page = bench::page("realistic/5MiB");
    const fake::TestPki pki;
    fake::FakeService service("127.0.0.1", &pki.loopback);
    const std::string path = "/7018108021595177510";
    service.serve(
        path, {200, fake::brotli(page), "application/octet-stream", {{"Content-Encoding", "br"}}});
    const std::string url = service.url(path);
    const resolve::FetchOptions options{.trustedCertificates = pki.authorityPem};
    auto fetchPage = [&] { return resolve::fetchWatchPage(url, "sessionid=benchmark", options); };
    auto ours = [&] { return bench::resolvePair(fetchPage().text); };
    // Also initialises libcurl, before fetchWithLibcurl makes its first handle.
    if (ours() != bench::expectedPair()) return state.SkipWithError("wrong link pair");

    std::vector<std::string> fields;
    const fake::SeenRequest request = service.requests().back();
    for (const auto& [name, value] : request.headers) {
        // cpp-httplib records the peer's addresses among the fields; libcurl adds Host itself.
        if (name == "Host" || name.starts_with("REMOTE_") || name.starts_with("LOCAL_")) continue;
        fields.push_back(name + ": " + value);
    }

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, &curl_slist_free_all);
    for (const std::string& field : fields) {
        curl_slist* longer = curl_slist_append(list.get(), field.c_str());
        if (longer == nullptr) return state.SkipWithError("out of memory");
        (void)list.release();
        list.reset(longer);
    }
    std::string body;
    body.reserve(page.size());
    auto libcurl = [&] { return fetchWithLibcurl(url, list.get(), pki.authorityPem, body); };
    if (!libcurl() || body != page) return state.SkipWithError("libcurl did not fetch the page");

    const TemporaryFile authority(pki.authorityPem);
    std::vector<std::string> curl = {"curl",       "--silent", "--show-error", "--compressed",
                                     "--location", "--cacert", authority.path};
    for (const std::string& field : fields) curl.insert(curl.end(), {"--header", field});
    const TemporaryFile written("");
    auto curlTo = [&](const std::string& output) {
        std::vector<std::string> arguments = curl;
        arguments.insert(arguments.end(), {"--output", output, url});
        return run(arguments);
    };
    if (curlTo(written.path) != 0 || written.read() != page)
        return state.SkipWithError("curl did not fetch the page");

    double fetchSeconds = 0;
    double resolveSeconds = 0;
    double libcurlSeconds = 0;
    double curlSeconds = 0;
    for (auto _ : state) {
        // The library's time in its two parts, to tell what the fetch adds to libcurl's. The page
        // is freed untimed, as libcurl's room is kept.
        resolve::WatchPage fetched;
        const double fetch = bench::secondsOf([&] { fetched = fetchPage(); });
        const double resolution = bench::secondsOf([&] { bench::resolvePair(fetched.text); });
        libcurlSeconds += bench::secondsOf([&] { libcurl(); });
        curlSeconds += bench::secondsOf([&] { curlTo("/dev/null"); });
        fetchSeconds += fetch;
        resolveSeconds += resolution;
        state.SetIterationTime(fetch + resolution);
    }
    const double oursSeconds = fetchSeconds + resolveSeconds;
    // The fetch reads the whole page.
    reportBytes(state, page.size());
    const auto perIteration = [&](double seconds) {
        return 1e3 * seconds / static_cast<double>(state.iterations());
    };
    state.counters["fetch_ms"] = perIteration(fetchSeconds);
    state.counters["resolve_ms"] = perIteration(resolveSeconds);
    state.counters["libcurl_ms"] = perIteration(libcurlSeconds);
    state.counters["vs_libcurl"] = oursSeconds / libcurlSeconds;
    state.counters["curl_program_ms"] = perIteration(curlSeconds);
    state.counters["vs_curl_program"] = oursSeconds / curlSeconds;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The room as the fetch made it before commit ff451c0: advised as huge pages from its first whole
// 4 KiB page on, so that its first 0 to 2 MiB went to small pages, as the allocator placed it.
void roomBefore(std::string& room, std::size_t bytes) {
    room.reserve(bytes);
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    char* const begin = room.data();
    char* const end = begin + room.capacity();
    char* const from = begin + (page - reinterpret_cast<std::uintptr_t>(begin) % page) % page;
    char* const to = end - reinterpret_cast<std::uintptr_t>(end) % page;
    if (to > from) (void)madvise(from, static_cast<std::size_t>(to - from), MADV_HUGEPAGE);
}

// The room that a page in br is written into, made as the fetch makes it (room for the page
// limit), filled 16 KiB at a time as libcurl hands the page on, and freed; beside the room as it
// was made before, in turns. Before each pair an unused mapping of 1 to 512 pages moves where the
// rooms land, as the other allocations of a fetch do: the room before depended on it.
void freshRoom(State& state, const std::string& page) {
    constexpr std::size_t piece = 16 << 10;
    auto fill = [&](void (*make)(std::string&, std::size_t), long& faults) {
        const long before = minorFaults();
        const double seconds = bench::secondsOf([&] {
            std::string room;
            make(room, resolve::FetchOptions{}.maxPageBytes);
            for (std::size_t at = 0; at < page.size(); at += piece) room.append(page, at, piece);
            benchmark::DoNotOptimize(room.data());
        });
        faults += minorFaults() - before;
        return seconds;
    };
    double seconds = 0;
    double secondsBefore = 0;
    long faults = 0;
    long faultsBefore = 0;
    std::size_t made = 0;
    for (auto _ : state) {
        const auto shift =
            (made++ * 37 % 512 + 1) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* const moved = mmap(nullptr, shift, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        const double now = fill(resolve::detail::makeRoomInHugePages, faults);
        secondsBefore += fill(roomBefore, faultsBefore);
        if (moved != MAP_FAILED) munmap(moved, shift);
        seconds += now;
        state.SetIterationTime(now);
    }
    reportBytes(state, page.size());
    const auto perRoom = [&](double value) {
        return value / static_cast<double>(state.iterations());
    };
    state.counters["faults"] = perRoom(static_cast<double>(faults));
    state.counters["before_faults"] = perRoom(static_cast<double>(faultsBefore));
    state.counters["before_ms"] = perRoom(1e3 * secondsBefore);
    state.counters["vs_before"] = seconds / secondsBefore;
}

// The page's UTF-8 repair as the fetch makes it, 16 KiB at a time as libcurl hands the page on,
// beside the plain copy that libcurl alone makes of the same pieces (copy_ms, vs_copy), in turns
// and into room kept warm, so that only the repair's own work differs.
void repairBesideCopy(State& state, const std::string& page) {
    constexpr std::size_t piece = 16 << 10;
    std::string out;
    out.reserve(page.size());
    const auto pieces = [&](auto take) {
        out.clear();
        for (std::size_t at = 0; at < page.size(); at += piece)
            take(std::string_view(page).substr(at, piece));
        benchmark::DoNotOptimize(out.data());
    };
    double seconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        const double now = bench::secondsOf([&] {
            resolve::utf8::Repair repair;
            pieces([&](std::string_view bytes) { repair.add(bytes, out, page.size()); });
            repair.finish(out, page.size());
        });
        if (out != page) return state.SkipWithError("the page did not come through unchanged");
        copySeconds +=
            bench::secondsOf([&] { pieces([&](std::string_view bytes) { out += bytes; }); });
        seconds += now;
        state.SetIterationTime(now);
    }
    reportBytes(state, page.size());
    const double iterations = static_cast<double>(state.iterations());
    state.counters["copy_ms"] = copySeconds * 1e3 / iterations;
    state.counters["vs_copy"] = seconds / copySeconds;
}

// Seconds that confine() takes in a fresh process (bench/confine_timer.cpp). Not a fork of this
// one: its copied-on-write memory would slow what runs here next.
double confinementSeconds() {
    std::array<int, 2> pipe{};
    if (::pipe(pipe.data()) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    std::string program = MIRRODANE_CONFINE_TIMER;
    char* argv[] = {program.data(), nullptr};
    pid_t child = 0;
    const bool started = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe[1]);
    std::string printed;
    char buffer[64];
    for (ssize_t n; started && (n = read(pipe[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<std::size_t>(n));
    close(pipe[0]);
    int status = 0;
    if (started) waitpid(child, &status, 0);
    return started && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atof(printed.c_str())
                                                                    : -1;
}

// Nanoseconds that a thread has run on a processor, and waited for one, since it began
// (/proc/.../schedstat): on a busy machine the wait is much of an attempt's time.
struct Scheduled {
    double ran = 0;
    double waited = 0;

    Scheduled operator-(const Scheduled& earlier) const {
        return {ran - earlier.ran, waited - earlier.waited};
    }
    Scheduled& operator+=(const Scheduled& more) {
        ran += more.ran;
        waited += more.waited;
        return *this;
    }
};

Scheduled scheduled(const std::string& path) {
    std::ifstream stat(path);
    Scheduled times;
    stat >> times.ran >> times.waited;
    return times;
}

// Whether the process is asleep (the state in /proc/PID/stat, which its confinement leaves
// readable to others).
bool asleep(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
}

// How long the window leaves the next attempt's process to prepare itself: no user presses
// again sooner after an answer.
constexpr std::chrono::milliseconds spareHeadStart{150};

// One attempt as the window makes it, timed from the press: in the confined process that the
// window started ahead (attempt::Spare) and that was left time to prepare, and the same attempt
// in this process, in turn; then, for what makes up the difference, an attempt whose link fails
// at once (request, answer), the same press where no process waits (start, preparation,
// confinement, request, answer, exit) and confine() alone in a fresh process. The iteration time
// is the confined attempt's. With `systemTrust` the attempt trusts the system's certificates, as
// every attempt of the window does, and so fails once it has checked the test service's one; the
// process started ahead read them before the press, the calling process reads them at the fetch.
void confinedAttempt(State& state, std::size_t pageBytes, bool systemTrust) {
    const std::string page = bench::realisticPage(pageBytes);
    const fake::TestPki pki;
    fake::FakeService service("127.0.0.1", &pki.loopback);
    service.serve(
        "/watch",
        {200, fake::brotli(page), "application/octet-stream", {{"Content-Encoding", "br"}}});
    const std::string url = service.url("/watch");
    const resolve::FetchOptions options{.trustedCertificates =
                                            systemTrust ? std::string() : pki.authorityPem};
    const attempt::Program program{MIRRODANE_ATTEMPT_HELPER};
    attempt::Spare spare(program);
    auto inProcess = [&] {
        try {
            return bench::resolvePair(
                resolve::fetchWatchPage(url, "sessionid=benchmark", options).text);
        } catch (const resolve::Error&) {
            return std::string();
        }
    };
    // As the window does: the process of the last attempt is stopped and the next one started
    // once the answer is shown, and the press takes it.
    auto ready = [&] {
        spare.prepare();
        std::this_thread::sleep_for(spareHeadStart);
        // On a busy machine it may take longer: it waits for its request asleep.
        const attempt::Process* waiting = spare.waiting();
        for (int i = 0; waiting != nullptr && i < 2000 && !asleep(waiting->pid()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Adds to `spent`, where given, the processor time of the attempt's process from the press to
    // its last pair, or to its failure.
    auto confined = [&](const std::string& link, Scheduled* spent = nullptr) {
        std::string pairs;
        std::unique_ptr<attempt::Process> process;
        std::string stat;
        Scheduled before;
        Scheduled toAnswer;
        auto answered = [&] { toAnswer = scheduled(stat) - before; };
        try {
            process = spare.take();
            stat = "/proc/" + std::to_string(process->pid()) + "/schedstat";
            before = scheduled(stat);
            attempt::run(*process, link, "sessionid=benchmark", options,
                         [&](const std::string& pair) {
                             pairs += pair;
                             answered();
                         });
        } catch (const resolve::Error&) {
            if (!stat.empty()) answered();
        }
        if (spent != nullptr) *spent += toAnswer;
        if (process) spare.retire(std::move(process));
        return pairs;
    };
    auto cold = [&](const std::string& link) {
        try {
            attempt::run(
                link, "sessionid=benchmark", options, [](const std::string&) {}, program);
        } catch (const resolve::Error&) {
        }
    };
    ready();
    const std::string expected = systemTrust ? std::string() : bench::expectedPair();
    if (inProcess() != expected || confined(url) != expected)
        return state.SkipWithError("wrong link pair");
    if (confinementSeconds() < 0) return state.SkipWithError("cannot time the confinement");

    double confinedSeconds = 0;
    double inProcessSeconds = 0;
    double failingSeconds = 0;
    double coldSeconds = 0;
    double confineSeconds = 0;
    Scheduled inProcessTimes;
    Scheduled confinedTimes;
    for (auto _ : state) {
        ready();
        const double seconds = bench::secondsOf([&] { confined(url, &confinedTimes); });
        const Scheduled before = scheduled("/proc/thread-self/schedstat");
        inProcessSeconds += bench::secondsOf([&] { inProcess(); });
        const Scheduled after = scheduled("/proc/thread-self/schedstat");
        inProcessTimes += after - before;
        ready();
        failingSeconds += bench::secondsOf([&] { confined("http://"); });
        coldSeconds += bench::secondsOf([&] { cold(url); });
        confineSeconds += confinementSeconds();
        confinedSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    reportBytes(state, page.size());
    const auto perIteration = [&](double seconds) {
        return 1e3 * seconds / static_cast<double>(state.iterations());
    };
    state.counters["in_process_ms"] = perIteration(inProcessSeconds);
    state.counters["added_ms"] = perIteration(confinedSeconds - inProcessSeconds);
    state.counters["vs_in_process"] = confinedSeconds / inProcessSeconds;
    state.counters["failing_attempt_ms"] = perIteration(failingSeconds);
    state.counters["none_waiting_ms"] = perIteration(coldSeconds);
    state.counters["confine_ms"] = perIteration(confineSeconds);
    // Processor time and time waiting for a processor, of the attempt's process (to its pair)
    // and of this thread's in-process attempt: the first pair tells the work apart from the load.
    state.counters["cpu_ms"] = perIteration(confinedTimes.ran / 1e9);
    state.counters["in_process_cpu_ms"] = perIteration(inProcessTimes.ran / 1e9);
    state.counters["runqueue_ms"] = perIteration(confinedTimes.waited / 1e9);
    state.counters["in_process_runqueue_ms"] = perIteration(inProcessTimes.waited / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::SetDefaultTimeUnit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // Pages are made when a benchmark that reads them first runs, so a filter skips the rest.
    auto onPage = [](void (*measure)(State&, const std::string&), std::string_view name) {
        return [measure, name](State& state) { measure(state, bench::page(name)); };
    };
    for (const bench::PageKind& kind : bench::pageKinds()) {
        const std::string name(kind.name);
        if (!kind.slow) {
            benchmark::RegisterBenchmark(("memchr/" + name).c_str(), onPage(scanOnce, kind.name))
                ->UseRealTime();
            benchmark::RegisterBenchmark(("resolve/" + name).c_str(),
                                         onPage(resolvePage, kind.name))
                ->UseRealTime();
        } else {
            benchmark::RegisterBenchmark(("resolve/" + name).c_str(), [name](State& state) {
                resolveSlowPage(state, bench::page(name), bench::sameSizeRealistic(name));
            })->UseManualTime();
        }
    }
    benchmark::RegisterBenchmark("memchr/beyond-cache", scanBeyondCache)->UseRealTime();
#ifdef MIRRODANE_OLD_EXTRACTION
    for (const bench::PageKind& kind : bench::pageKinds())
        benchmark::RegisterBenchmark(("old-beside-new/" + std::string(kind.name)).c_str(),
                                     onPage(oldBesideNew, kind.name))
            ->UseManualTime();
#endif
    using Search = void (*)(State&, const std::string&);
    const std::pair<const char*, Search> searches[] = {{"own", findOwn},
                                                       {"re2-capture", findRe2Capture},
                                                       {"re2-no-capture", findRe2NoCapture},
                                                       {"re2-found", findRe2Found}};
    for (const char* name : {"realistic/5MiB", "slow/many-markers"})
        for (const auto& [search, measure] : searches)
            benchmark::RegisterBenchmark(("find/" + std::string(search) + "/" + name).c_str(),
                                         onPage(measure, name))
                ->UseRealTime();
    benchmark::RegisterBenchmark("end-to-end/https-br/realistic/5MiB", endToEnd)->UseManualTime();
    // Each for a realistic page of 64 KiB and of 5 MiB.
    const auto onBothSizes = [](const std::string& prefix, auto measure) {
        for (const auto& [name, bytes] :
             {std::pair{"64KiB", std::size_t{64} << 10}, std::pair{"5MiB", std::size_t{5} << 20}})
            benchmark::RegisterBenchmark((prefix + name).c_str(), [measure,
                                                                   bytes = bytes](State& state) {
                measure(state, bytes);
            })->UseManualTime();
    };
    onBothSizes("room/realistic/", [](State& state, std::size_t bytes) {
        freshRoom(state, bench::realisticPage(bytes));
    });
    onBothSizes("repair/realistic/", [](State& state, std::size_t bytes) {
        repairBesideCopy(state, bench::realisticPage(bytes));
    });
    onBothSizes("confined-attempt/https-br/realistic/",
                [](State& state, std::size_t bytes) { confinedAttempt(state, bytes, false); });
    benchmark::RegisterBenchmark("confined-attempt/system-trust/realistic/64KiB", [](State& state) {
        confinedAttempt(state, std::size_t{64} << 10, true);
    })->UseManualTime();

    // A filter that matches nothing fails, rather than printing nothing and passing for a run.
    const std::size_t ran = benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ran == 0) std::fprintf(stderr, "resolve_bench: no benchmark matches the filter\n");
    return ran == 0 ? 1 : 0;
}
