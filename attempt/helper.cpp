#include "attempt/helper.h"

#include <cxxabi.h>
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

// The attempt's end: each pair the action yields, then its end or how it failed. Throws
// ChannelClosed where the window is gone.
void answer(const Action& action, const Request& request, const Confined& confined,
            const std::exception_ptr& unconfined) {
    Failure failure;
    try {
        // A process that could not be confined reads no page.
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
    try {
        // Confined before it reads the request: the link and the cookie never reach a process
        // that is not.
        Confined confined;
        std::exception_ptr unconfined;
        try {
            inForce = confined = confine(layers);
        } catch (const resolve::Error&) {
            unconfined = std::current_exception();
        }
        answer(action, readRequest(), confined, unconfined);
        return 0;
    } catch (const ChannelError&) {
        return 3;  // a request this program cannot read: the window's process names the status
    } catch (const ChannelClosed&) {
        return 4;
    }
}

}  // namespace attempt
