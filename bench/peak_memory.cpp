// Prints the peak memory of link resolution on each named page (every page by default): of
// extracting and walking it, the page included, as a multiple of the page's size; then of whole
// attempts, fetch over loopback included, on pages and on hostile servers. Each case runs in a
// process of its own. See docs/performance.md.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codings.h"
#include "pages.h"
#include "raw_server.h"
#include "resolution.h"
#include "resolve/error.h"
#include "resolve/fetch.h"

// glibc's own allocation functions, which the stand-ins below call.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// Heap bytes in use and their high-water mark, counted by the allocation functions below, which
// stand in for the C library's for the whole program (operator new and RapidJSON's allocator
// included).
std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> highWater{0};

void raiseHighWater(std::size_t bytes) {
    std::size_t seen = highWater.load();
    while (bytes > seen && !highWater.compare_exchange_weak(seen, bytes)) {
    }
}

void* counted(void* pointer) {
    if (pointer != nullptr) raiseHighWater(inUse += malloc_usable_size(pointer));
    return pointer;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) { return counted(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return counted(__libc_calloc(count, size)); }
void* memalign(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    *out = memalign(alignment, size);
    return *out != nullptr || size == 0 ? 0 : ENOMEM;
}
void free(void* pointer) {
    if (pointer != nullptr) inUse -= malloc_usable_size(pointer);
    __libc_free(pointer);
}
void* realloc(void* pointer, std::size_t size) {
    const std::size_t old = pointer != nullptr ? malloc_usable_size(pointer) : 0;
    // Counted as if the old block and the new one were both held, as while a moving copy runs.
    raiseHighWater(inUse + size);
    void* moved = __libc_realloc(pointer, size);
    if (moved == nullptr) {
        if (size == 0) inUse -= old;  // the block was freed
        return nullptr;
    }
    inUse += malloc_usable_size(moved);
    inUse -= old;
    return moved;
}
}

namespace {

// A field of /proc/self/status, in KiB.
long statusKiB(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    return 0;
}

// Peak resident memory since the last call, from the kernel's high-water mark, which the call
// resets.
long residentPeakKiB() {
    const long peak = statusKiB("VmHWM:");
    std::ofstream("/proc/self/clear_refs") << "5";
    return peak;
}

// A server in a child process, so that its memory is not counted: it plays the script that
// `makeScript` returns on each connection until this object goes.
class ServerProcess {
public:
    explicit ServerProcess(const std::function<fake::RawServer::Script()>& makeScript) {
        int portPipe[2];
        int stopPipe[2];
        if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) throw std::runtime_error("pipe");
        child_ = fork();
        if (child_ == 0) {
            close(stopPipe[1]);
            fake::RawServer server(makeScript());
            const std::string url = server.url("/");
            (void)!write(portPipe[1], url.data(), url.size());
            close(portPipe[1]);
            char byte;
            (void)!read(stopPipe[0], &byte, 1);  // returns when the parent closes its end
            _exit(0);
        }
        close(portPipe[1]);
        close(stopPipe[0]);
        stop_ = stopPipe[1];
        char buffer[256];
        const ssize_t n = read(portPipe[0], buffer, sizeof buffer);
        close(portPipe[0]);
        if (n <= 0) throw std::runtime_error("the server process did not start");
        url_.assign(buffer, static_cast<std::size_t>(n));
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() {
        close(stop_);
        waitpid(child_, nullptr, 0);
    }
    const std::string& url() const { return url_; }

private:
    pid_t child_ = -1;
    int stop_ = -1;
    std::string url_;
};

struct Attempt {
    const char* name;
    std::size_t pageBytes;  // 0 for a hostile server
    std::function<fake::RawServer::Script()> server;
};

// With `withLength` false, the body ends where the connection does.
std::string response(const std::string& body, const std::string& coding = "",
                     bool withLength = true) {
    return "HTTP/1.1 200 OK\r\n" +
           (withLength ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") +
           (coding.empty() ? "" : "Content-Encoding: " + coding + "\r\n") + "\r\n" + body;
}

std::vector<Attempt> attempts() {
    constexpr std::size_t MiB = 1 << 20;
    auto page = [](std::size_t bytes, std::string coding) {
        return [=] {
            const std::string text = bench::realisticPage(bytes);
            return fake::RawServer::answer(
                response(coding.empty() ? text : fake::brotli(text), coding));
        };
    };
    auto bomb = [](std::string coding) {
        return [=] {
            return fake::RawServer::answer(response(fake::zeroBomb(coding, 1 << 30), coding));
        };
    };
    // Each byte becomes U+FFFD, three bytes: 255 MiB, just within the page limit.
    auto invalid = [](bool withLength) {
        return [=] {
            return fake::RawServer::answer(response(std::string(85 * MiB, '\xFF'), "", withLength));
        };
    };
    return {
        {"attempt/5MiB", 5 * MiB, page(5 * MiB, "")},
        {"attempt/5MiB-br", 5 * MiB, page(5 * MiB, "br")},
        {"attempt/100MiB", 100 * MiB, page(100 * MiB, "")},
        {"attempt/100MiB-br", 100 * MiB, page(100 * MiB, "br")},
        {"attempt/endless-body", 0,
         [] {
             return fake::RawServer::drip("HTTP/1.1 200 OK\r\n\r\n", std::string(1 << 16, 'x'),
                                          std::chrono::milliseconds(0));
         }},
        {"attempt/gzip-bomb-1GiB", 0, bomb("gzip")},
        {"attempt/deflate-bomb-1GiB", 0, bomb("deflate")},
        {"attempt/br-bomb-1GiB", 0, bomb("br")},
        {"attempt/gzip-255MiB-no-length", 0,
         [] {
             return fake::RawServer::answer(
                 response(fake::zeroBomb("gzip", 255 * MiB), "gzip", false));
         }},
        {"attempt/0xFF-85MiB", 0, invalid(true)},
        {"attempt/0xFF-85MiB-no-length", 0, invalid(false)},
    };
}

void measureAttempt(const Attempt& attempt) {
    const ServerProcess server(attempt.server);
    residentPeakKiB();
    const long residentBefore = residentPeakKiB();
    const long programKiB = statusKiB("VmRSS:");
    const std::size_t before = inUse;
    highWater = before;
    std::string outcome;
    try {
        const resolve::WatchPage page = resolve::fetchWatchPage(server.url(), "sessionid=1");
        outcome = bench::resolvePair(page.text) == bench::expectedPair() ? "right pair"
                                                                         : "wrong link pair";
    } catch (const resolve::Error& e) {
        outcome = e.what();
        outcome = outcome.substr(outcome.find(": ") + 2);
    }
    const double peak = static_cast<double>(highWater - before);
    const long peakKiB = residentPeakKiB();
    const double residentPeak = static_cast<double>(peakKiB - residentBefore) * 1024;
    const double pageBytes = static_cast<double>(attempt.pageBytes);
    char ratio[16] = "-";
    if (attempt.pageBytes != 0) std::snprintf(ratio, sizeof ratio, "%.2f", peak / pageBytes);
    std::printf("%-29s %8.1f %9.1f %9s %9.1f %8.1f %8.1f  %s\n", attempt.name,
                pageBytes / (1 << 20), peak / (1 << 20), ratio, residentPeak / (1 << 20),
                static_cast<double>(programKiB) / 1024, static_cast<double>(peakKiB) / 1024,
                outcome.c_str());
    std::fflush(stdout);
}

void measureResolution(const std::string& name) {
    const std::string& page = bench::page(name);
    const std::size_t before = inUse;
    highWater = before;
    const bool right = bench::resolvesAsExpected(page);
    // The page is held throughout, so it counts once in the peak.
    const double peak = static_cast<double>(highWater - before + page.size());
    const double pageBytes = static_cast<double>(page.size());
    std::printf("%-26s %9.1f %10.1f %10.2f%s\n", name.c_str(), pageBytes / (1 << 20),
                peak / (1 << 20), peak / pageBytes, right ? "" : "  (wrong link pair)");
    std::fflush(stdout);
}

// Runs this program again for the one case: so that each starts from a fresh heap, which holds
// nothing that an earlier case left, and with the kernel's high-water mark its own.
void measureAlone(const char* self, const std::string& name) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execl(self, self, "--alone", name.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("the case " + name + " did not finish");
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
    std::vector<std::string> names = arguments;
    const std::vector<Attempt> all = attempts();
    if (names.size() == 2 && names[0] == "--alone") {
        if (!names[1].starts_with("attempt/")) {
            measureResolution(names[1]);
            return 0;
        }
        for (const Attempt& attempt : all)
            if (attempt.name == names[1]) measureAttempt(attempt);
        return 0;
    }
    // Every case by default; a name that ends in "/", such as "attempt/", stands for each case
    // whose name starts with it.
    std::vector<std::string> every;
    for (const bench::PageKind& kind : bench::pageKinds()) every.emplace_back(kind.name);
    for (const Attempt& attempt : all) every.emplace_back(attempt.name);
    if (names.empty()) names = {""};
    std::vector<std::string> chosen;
    for (const std::string& name : names) {
        if (!name.empty() && !name.ends_with('/')) {
            if (std::find(every.begin(), every.end(), name) == every.end())
                throw std::invalid_argument("no case named " + name);
            chosen.push_back(name);
            continue;
        }
        const std::size_t before = chosen.size();
        for (const std::string& known : every)
            if (known.starts_with(name)) chosen.push_back(known);
        if (chosen.size() == before) throw std::invalid_argument("no case starts with " + name);
    }

    bool resolutionHeader = false;
    bool attemptHeader = false;
    for (const std::string& name : chosen) {
        const bool isAttempt = name.starts_with("attempt/");
        if (isAttempt && !attemptHeader) {
            // "rise" is the attempt's resident high-water mark over the process's before it,
            // "program" the process's resident memory before it, "peak" the process's mark.
            std::printf("\n%-29s %8s %9s %9s %9s %8s %8s  %s\n", "whole attempt", "page MiB",
                        "heap MiB", "heap/page", "rise MiB", "program", "peak MiB", "outcome");
            attemptHeader = true;
        }
        if (!isAttempt && !resolutionHeader) {
            std::printf("%-26s %9s %10s %10s\n", "resolution", "page MiB", "peak MiB", "peak/page");
            resolutionHeader = true;
        }
        measureAlone("/proc/self/exe", name);
    }
    return 0;
}

int main(int argc, char** argv) {
    try {
        return run({argv + 1, argv + argc});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "resolve_peak_memory: %s\n", e.what());
        return 1;
    }
}
