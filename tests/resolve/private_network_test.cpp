// Name lookup and connecting within the attempt's limits, whatever the system's resolver is told
// and however a host keeps silent: the process runs in a network and mount namespace of its own
// (which needs root, as CI has), where its own resolv.conf names three name servers on loopback
// addresses that never answer and tells the resolver to wait 30 s for each, five times over (what
// RES_OPTIONS could also say), its own hosts file knows localhost only, and the addresses of
// 192.0.2.0/24 are routed into the loopback interface, where nothing answers them, as a host
// behind a firewall that drops what it is sent.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "fake_service.h"
#include "resolve/error.h"
#include "resolve/fetch.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string skipReason;  // why the namespace cannot be made here
std::string setupFault;  // why it was made, but not as the tests need it

void check(bool done, const std::string& what) {
    if (!done) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Mounts a file holding `text` over `target`, in this namespace only.
void bindOver(const char* target, const std::string& text) {
    char source[] = "/tmp/mirrodane-private-network-XXXXXX";
    const int fd = mkstemp(source);
    check(fd >= 0, "making a file for " + std::string(target));
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    const bool mounted = written && mount(source, target, nullptr, MS_BIND, nullptr) == 0;
    const int mountError = errno;
    unlink(source);  // the mount keeps the file
    errno = mountError;
    check(mounted, "mounting over " + std::string(target));
}

void bringUpLoopback() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    check(s >= 0, "opening a socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP),
                     ioctl(s, SIOCSIFFLAGS, &request) == 0);
    close(s);
    check(up, "bringing up the loopback interface");
}

// Packets to 192.0.2.0/24 (TEST-NET-1) go into the loopback interface, which takes them for no
// address of its own and drops them: a connection there is never answered.
void routeIntoSilence() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    check(s >= 0, "opening a socket");
    rtentry route{};
    auto address = [](sockaddr& to, const char* text) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        inet_pton(AF_INET, text, &in.sin_addr);
        std::memcpy(&to, &in, sizeof in);
    };
    address(route.rt_dst, "192.0.2.0");
    address(route.rt_genmask, "255.255.255.0");
    route.rt_flags = RTF_UP;
    char device[] = "lo";
    route.rt_dev = device;
    const bool added = ioctl(s, SIOCADDRT, &route) == 0;
    close(s);
    check(added, "routing 192.0.2.0/24 into the loopback interface");
}

// A name server that receives queries and never answers: without it the query would be refused
// at once, and the lookup fail fast.
void silentNameServer(const char* address) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    inet_pton(AF_INET, address, &at.sin_addr);
    check(s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0,
          "listening on " + std::string(address) + ":53");
    // Left open until the process ends.
}

void enterPrivateNetwork() {
    if (geteuid() != 0) {
        skipReason = "needs root to make a private network and mount namespace; CI runs as root";
        return;
    }
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        skipReason = std::string("unshare(CLONE_NEWNS | CLONE_NEWNET) was refused here (") +
                     std::strerror(errno) + "), as in a container without CAP_SYS_ADMIN";
        return;
    }
    try {
        check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0,
              "making the mounts private");
        bringUpLoopback();
        routeIntoSilence();
        for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
            silentNameServer(address);
        bindOver("/etc/resolv.conf",
                 "nameserver 127.0.0.1\nnameserver 127.0.0.2\nnameserver 127.0.0.3\n"
                 "options timeout:30 attempts:5\n");
        bindOver("/etc/hosts", "127.0.0.1 localhost\n");
        if (access("/etc/nsswitch.conf", F_OK) == 0)
            bindOver("/etc/nsswitch.conf", "hosts: files dns\n");
    } catch (const std::exception& e) {
        setupFault = e.what();
    }
}

class PrivateNetwork : public testing::Test {
protected:
    void SetUp() override {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        ASSERT_EQ(setupFault, "");
    }

    // The failure of fetching `link`, and how long it took.
    static std::pair<std::string, Clock::duration> failureOf(const std::string& link,
                                                             const resolve::FetchOptions& options) {
        const Clock::time_point start = Clock::now();
        try {
            resolve::fetchWatchPage(link, "sessionid=1", options);
        } catch (const resolve::Error& e) {
            return {e.what(), Clock::now() - start};
        }
        return {"", Clock::now() - start};
    }
};

TEST_F(PrivateNetwork, ANameThatNeverResolvesFailsWithinTheConnectLimit) {
    resolve::FetchOptions options;
    options.connectTimeout = 2s;
    const auto [failure, took] = failureOf("http://never.example/watch", options);
    EXPECT_EQ(failure.rfind("cannot fetch http://never.example/watch: no connection within the "
                            "connect limit of 2 s (",
                            0),
              0u)
        << failure;
    EXPECT_LT(took, 3 * options.connectTimeout);
}

TEST_F(PrivateNetwork, AConnectionThatIsNeverAnsweredFailsWithinTheConnectLimit) {
    resolve::FetchOptions options;
    options.connectTimeout = 2s;
    const auto [failure, took] = failureOf("http://192.0.2.1/watch", options);
    EXPECT_EQ(failure.rfind("cannot fetch http://192.0.2.1/watch: no connection within the "
                            "connect limit of 2 s (",
                            0),
              0u)
        << failure;
    EXPECT_LT(took, 3 * options.connectTimeout);
}

// The first request is in time, and the lookup of the name it redirects to takes the rest.
TEST_F(PrivateNetwork, ARedirectToANameThatNeverResolvesEndsWithinTheWholeFetchLimit) {
    fake::FakeService service;
    const std::string origin = service.url("");
    const std::string port = origin.substr(origin.rfind(':') + 1);
    service.serve("/watch", {302, "", "text/html", {{"Location", "http://never.example/watch"}}});
    resolve::FetchOptions options;
    options.totalTimeout = 3s;
    const auto [failure, took] = failureOf("http://localhost:" + port + "/watch", options);
    EXPECT_EQ(failure.rfind("cannot fetch http://never.example/watch: ", 0), 0u) << failure;
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_LT(took, 3 * options.totalTimeout);
}

}  // namespace

// The namespace is made before anything else runs: unshare needs a process of one thread.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    enterPrivateNetwork();
    return RUN_ALL_TESTS();
}
