// What an attempt's process may and may not do, each row run inside the confinement by the test
// build of the attempt's program.

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "attempt/runner.h"
#include "attempt/sandbox.h"
#include "fake_service.h"
#include "resolve/error.h"
#include "test_pki.h"
#include "watch_page.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const attempt::Program withHooks{MIRRODANE_ATTEMPT_TEST_HELPER};

// A stand-in for the user's home: a folder in /tmp with a file in it, a listening Unix socket, as
// the desktop's buses and the display have, and a shared memory segment, as the display shares a
// window's pixels with its program.
class Home {
public:
    Home() {
        std::string name = (fs::temp_directory_path() / "mirrodane-home.XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = name;
        std::ofstream(path / "secret") << "id_ed25519";
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = (path / "bus").string();
        socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0)
            throw std::runtime_error("cannot listen on " + socketPath);
        sharedMemory = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
        if (sharedMemory < 0) throw std::runtime_error("shmget");
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
    ~Home() {
        close(listener_);
        shmctl(sharedMemory, IPC_RMID, nullptr);
        fs::remove_all(path);
    }

    fs::path path;
    int sharedMemory = -1;

private:
    int listener_ = -1;
};

std::string probe(const std::string& what, const std::string& argument = "") {
    std::string result;
    try {
        attempt::run(
            "test:probe:" + what + ":" + argument, "", {},
            [&](const std::string& outcome) { result = outcome; }, withHooks);
    } catch (const resolve::Error& e) {
        return std::string("failed: ") + e.what();
    }
    return result;
}

std::string caStore() {
    const char* file = curl_version_info(CURLVERSION_NOW)->cainfo;
    return file != nullptr ? file : "/etc/ssl/certs/ca-certificates.crt";
}

struct Row {
    const char* name;
    const char* probe;
    std::string (*argument)(const Home&);
    const char* expected;  // "allowed", or the start of "refused: ERRNO"
    int landlock;          // the Landlock ABI the row needs; 0 for none
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string rowName(const testing::TestParamInfo<Row>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class Sandbox : public testing::TestWithParam<Row> {};

TEST_P(Sandbox, Holds) {
    const Row& row = GetParam();
    const int abi = attempt::landlockAbi();
    if (abi < row.landlock)
        GTEST_SKIP() << "\"" << row.name << "\" needs Landlock ABI " << row.landlock
                     << " and this kernel offers "
                     << (abi == 0 ? std::string("no Landlock") : "ABI " + std::to_string(abi))
                     << "; the rest of the confinement is tested by the other rows";
    const Home home;
    const std::string outcome = probe(row.probe, row.argument(home));
    EXPECT_TRUE(outcome.starts_with(row.expected)) << outcome;
    // Whatever it was refused, the home is as it was.
    std::ifstream secret(home.path / "secret");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "id_ed25519");
    EXPECT_FALSE(fs::exists(home.path / "new"));
    EXPECT_FALSE(fs::exists(home.path / "secret~"));
}

std::string inHome(const Home& home, const char* name) { return (home.path / name).string(); }

INSTANTIATE_TEST_SUITE_P(
    MayNot, Sandbox,
    testing::Values(Row{"read a file in the home", "read",
                        [](const Home& h) { return inHome(h, "secret"); }, "refused: EACCES", 1},
                    Row{"list the home", "list", [](const Home& h) { return h.path.string(); },
                        "refused: EACCES", 1},
                    Row{"create a file", "create", [](const Home& h) { return inHome(h, "new"); },
                        "refused: EPERM", 0},
                    Row{"write to an existing file", "write",
                        [](const Home& h) { return inHome(h, "secret"); }, "refused: EPERM", 0},
                    Row{"rename a file", "rename",
                        [](const Home& h) { return inHome(h, "secret"); }, "refused: EPERM", 0},
                    Row{"remove a file", "remove",
                        [](const Home& h) { return inHome(h, "secret"); }, "refused: EPERM", 0},
                    Row{"execute /bin/true", "execute",
                        [](const Home&) { return std::string("/bin/true"); }, "refused: EPERM", 0},
                    Row{"ptrace its parent", "ptrace-parent",
                        [](const Home&) { return std::string(); }, "refused: EPERM", 0},
                    Row{"signal its parent", "signal-parent",
                        [](const Home&) { return std::string(); }, "refused: EPERM", 0},
                    Row{"connect to a Unix socket in the home", "connect-unix",
                        [](const Home& h) { return inHome(h, "bus"); }, "refused: EPERM", 0},
                    Row{"dump core, or become dumpable", "dump-core",
                        [](const Home&) { return std::string(); }, "refused: EPERM", 0},
                    Row{"make a namespace", "unshare", [](const Home&) { return std::string(); },
                        "refused: EPERM", 0},
                    Row{"listen on a TCP port", "listen-tcp",
                        [](const Home&) { return std::string(); }, "refused: EACCES", 4},
                    Row{"listen on a TCP port that listen picks", "listen-unbound",
                        [](const Home&) { return std::string(); }, "refused: EPERM", 0},
                    Row{"start a process that may outlive it", "fork",
                        [](const Home&) { return std::string(); }, "refused: EPERM", 0},
                    Row{"attach the window's shared memory", "attach-shared-memory",
                        [](const Home& h) { return std::to_string(h.sharedMemory); },
                        "refused: EPERM", 0},
                    Row{"create a message queue", "create-message-queue",
                        [](const Home&) { return std::string("/mirrodane-probe"); },
                        "refused: EPERM", 0},
                    Row{"watch the home for new files", "watch",
                        [](const Home& h) { return h.path.string(); }, "refused: EPERM", 0}),
    rowName);

// What the kernel lets a process of the same user change in another without ptrace's rights:
// raising the window's core limit and lowering its processor time limit makes it dump core, the
// cookie in it; SIGIO's owner with F_SETSIG sends it any signal, SIGKILL included.
INSTANTIATE_TEST_SUITE_P(
    MayNotChangeItsParent, Sandbox,
    testing::Values(
        Row{"its resource limits", "change-parent",
            [](const Home&) { return std::string("limit"); }, "refused: EPERM", 0},
        Row{"its priority", "change-parent", [](const Home&) { return std::string("priority"); },
            "refused: EPERM", 0},
        Row{"its I/O priority", "change-parent",
            [](const Home&) { return std::string("io-priority"); }, "refused: EPERM", 0},
        Row{"its processors", "change-parent", [](const Home&) { return std::string("affinity"); },
            "refused: EPERM", 0},
        Row{"its scheduling", "change-parent", [](const Home&) { return std::string("scheduler"); },
            "refused: EPERM", 0},
        Row{"SIGIO to it", "change-parent", [](const Home&) { return std::string("sigio-owner"); },
            "refused: EPERM", 0},
        Row{"SIGIO to it, by F_SETOWN_EX", "change-parent",
            [](const Home&) { return std::string("sigio-owner-ex"); }, "refused: EPERM", 0},
        Row{"SIGIO to it, by FIOSETOWN", "change-parent",
            [](const Home&) { return std::string("sigio-owner-ioctl"); }, "refused: EPERM", 0}),
    rowName);

INSTANTIATE_TEST_SUITE_P(
    May, Sandbox,
    testing::Values(
        Row{"resolve localhost", "lookup", [](const Home&) { return std::string("localhost"); },
            "allowed", 0},
        Row{"read the CA store", "read", [](const Home&) { return caStore(); }, "allowed", 0},
        Row{"read the system's configuration", "read",
            [](const Home&) { return std::string("/etc/nsswitch.conf"); }, "allowed", 0}),
    rowName);

TEST(SandboxHolds, NoDescriptorButItsChannel) {
    // Left open across exec on purpose, as a careless library in the window might.
    const int inherited = open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 0);
    const std::string open = probe("descriptors");
    close(inherited);
    EXPECT_EQ(open, "0 1 2 3");  // /dev/null three times, and the channel
}

TEST(SandboxMay, FetchALoopbackPageOverHttps) {
    const fake::TestPki pki;
    fake::FakeService service("127.0.0.1", &pki.loopback);
    service.serve("/watch", {200, fake::samplePage(), "text/html", {}});
    resolve::FetchOptions options;
    options.trustedCertificates = pki.authorityPem;
    std::string pair;
    attempt::run(
        service.url("/watch"), "a=b", options, [&](const std::string& got) { pair = got; },
        withHooks);
    EXPECT_EQ(pair, fake::expectedPair());
}

}  // namespace
