#include "attempt/helper.h"

#include <cxxabi.h>
#include <malloc.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>

#include "attempt/sandbox.h"
#include "resolve/resolve.h"

#ifdef MIRRODANE_ATTEMPT_NO_LEAK_CHECK
// LeakSanitizer stops the process's threads with ptrace, which the sandbox refuses. The library's
// leaks are looked for where the tests run it in their own process.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace attempt {
namespace {

// The window has gone: there is no one left to answer. Not a std::exception, so that nothing on
// the way out mistakes it for the attempt's failure.
struct ChannelClosed {};

void closeOtherDescriptors() {
    if (close_range(channelDescriptor + 1, ~0U, 0) == 0) return;
    rlimit open{};
    const rlim_t most = getrlimit(RLIMIT_NOFILE, &open) == 0 ? open.rlim_cur : 1024;
    for (rlim_t fd = channelDescriptor + 1; fd < std::min<rlim_t>(most, 1 << 20); ++fd)
        close(static_cast<int>(fd));
}

void send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(channelDescriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno != EINTR) {
            throw ChannelClosed{};
        }
    }
}

Request readRequest() {
    Framer framer(true);
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        if (std::optional<Message> message = framer.next()) return decodeRequest(message->body);
        const ssize_t n = recv(channelDescriptor, buffer.data(), buffer.size(), 0);
        if (n == 0 || (n < 0 && errno != EINTR)) throw ChannelClosed{};
        if (n > 0) framer.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

std::string typeName(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : type.name();
}

// A TLS client's first steps, to nowhere: the TLS library fetches and sets up its algorithms
// once a process, as the first connection would, and the code and tables of a handshake are
// brought in while the process waits.
void warmUpTls() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return;
    SSL* connection = SSL_new(context);
    if (connection != nullptr) {
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        if (in != nullptr && out != nullptr) {
            SSL_set_bio(connection, in, out);  // owned by the connection from here
            in = out = nullptr;
            SSL_set_tlsext_host_name(connection, "localhost");
            (void)SSL_connect(connection);  // writes its hello and waits for an answer: none
        }
        BIO_free(in);
        BIO_free(out);
        SSL_free(connection);
    }
    SSL_CTX_free(context);
    ERR_clear_error();
}

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22  // Linux 5.14
#define MADV_POPULATE_WRITE 23
#endif

// Maps every page of the program, its libraries and its heap now. Each page that the attempt
// would otherwise touch first costs a page fault then, tens of microseconds on a virtual
// machine, and an attempt touches thousands. Nameless mappings are left alone: they may be
// reservations (a sanitizer's shadow is terabytes). A kernel before 5.14 does nothing here.
void populateMappings() {
    constexpr unsigned long most = 64UL << 20;
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return;
    std::array<char, 4096> line{};
    while (std::fgets(line.data(), line.size(), maps) != nullptr) {
        unsigned long from = 0;
        unsigned long to = 0;
        std::array<char, 5> permissions{};
        int path = 0;
        if (std::sscanf(line.data(), "%lx-%lx %4s %*s %*s %*s %n", &from, &to, permissions.data(),
                        &path) < 3 ||
            path == 0)
            continue;
        const char* name = line.data() + path;
        const bool named = name[0] == '/' || std::strncmp(name, "[heap]", 6) == 0;
        if (!named || permissions[0] != 'r' || to - from > most) continue;
        // An address read from the kernel's own list of the mappings.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        (void)madvise(reinterpret_cast<void*>(from), to - from,
                      permissions[1] == 'w' ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
    }
    std::fclose(maps);
}

// What the process does before it is confined and before it knows its request: what every
// attempt needs and the confinement would forbid, or what costs time that a process started
// ahead of the press can spend while it waits.
void prepare() {
    // One arena, and the heap kept once grown: the room touched here is the room the attempt
    // writes into, without a page fault for each 4 KiB of it. Allocations of 1 MiB and more still
    // get mappings of their own (the page's room, in huge pages).
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 1 << 20);
    constexpr std::size_t heapRoom = std::size_t{8} << 20;
    constexpr std::size_t block = 512 << 10;
    std::array<void*, heapRoom / block> blocks{};
    for (void*& b : blocks)
        if ((b = std::malloc(block)) != nullptr) std::memset(b, 0, block);
    for (void* b : blocks) std::free(b);
    resolve::prepareFetch();
    warmUpTls();
    tzset();  // the time zone, which checking a certificate's dates reads
    populateMappings();
}

// Runs the attempt and says how it ended; ChannelClosed where the window is gone. `unconfined`
// is what the confinement (or what came before it) threw: the attempt's failure, as a process
// that could not be confined reads no page.
void answer(const Action& action, const Request& request, const Confined& confined,
            const std::exception_ptr& unconfined) {
    Failure failure;
    try {
        if (unconfined) std::rethrow_exception(unconfined);
        bound(confined, request.options);
        action(request, [](const std::string& pair) {
            if (pair.size() > maxPairBytes)
                throw resolve::Error(helperOperation,
                                     "a link pair is " + std::to_string(pair.size()) +
                                         " bytes long; the most that is passed on is " +
                                         std::to_string(maxPairBytes));
            send(encodePair(pair));
        });
        send(encodeDone());
        return;
    } catch (const resolve::Error& e) {
        failure = {FailureKind::error, e.operation(), e.what()};
    } catch (const std::bad_alloc&) {
        failure = {FailureKind::outOfMemory, {}, {}};
    } catch (const std::exception& e) {
        failure = {FailureKind::other, typeName(typeid(e)), e.what()};
    }
    send(encodeFailure(failure));
}

Confined inForce;

// Whether the window, which made the channel, is the parent: a process whose window died
// before it could ask to die with it answers no one.
bool parentMadeTheChannel() {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(channelDescriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.pid == getppid();
}

}  // namespace

void resolveLinks(const Request& request, const resolve::LinkSink& sink) {
    const resolve::WatchPage page =
        resolve::fetchWatchPage(request.url, request.cookie, request.options);
    const resolve::HydratedData data = resolve::extractHydratedData(page);
    resolve::resolveStreamLinks(data, sink);
}

const Confined& confinement() { return inForce; }

int serve(const Action& action, const Layers& layers) {
    closeOtherDescriptors();
    struct stat channel {};
    if (fstat(channelDescriptor, &channel) != 0 || !S_ISSOCK(channel.st_mode)) {
        std::fputs("mirrodane-attempt: mirrodane starts this program for each attempt\n", stderr);
        return 2;
    }
    if (!parentMadeTheChannel()) return 5;
    // An attempt outlives no window; confine() makes this for good.
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // Confined before anything of the request is read: the link and the cookie only ever reach
    // a confined process. The process may wait for its request long after it started.
    std::exception_ptr unconfined;
    try {
        prepare();
        inForce = confine(layers);
    } catch (...) {
        unconfined = std::current_exception();
    }
    try {
        answer(action, readRequest(), inForce, unconfined);
        return 0;
    } catch (const ChannelError&) {
        return 3;  // a request this program cannot read: the window's process names the status
    } catch (const ChannelClosed&) {
        return 4;
    }
}

}  // namespace attempt
