// What an attempt's process may and may not do, each row run inside the confinement by the test
// build of the attempt's program: with every layer, and with each layer alone, so that each one
// is seen to hold by itself.

#include <curl/curl.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "attempt/runner.h"
#include "attempt/sandbox.h"
#include "fake_service.h"
#include "processes.h"
#include "resolve/error.h"
#include "test_pki.h"
#include "watch_page.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;
#ifdef MIRRODANE_ATTEMPT_KEEPS_STDERR
constexpr bool sanitized = true;  // the sanitizers reserve vast address space
#else
constexpr bool sanitized = false;
#endif

// The attempt's own user: "nobody" where the tests run as root.
void becomeTheAttemptsUser() {
    if (geteuid() != 0) return;
    if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
        setresuid(nobody, nobody, nobody) != 0)
        _exit(1);
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);  // as a process of the user's session is
}

// Whether the attempt's user may make a user namespace here: not in a chroot (as on a machine
// made for a test run), nor where the kernel or its policy refuses one.
bool namespacesAllowed() {
    static const bool allowed = [] {
        const pid_t child = fork();
        if (child == 0) {
            becomeTheAttemptsUser();
            _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return allowed;
}

// A stand-in for the user's home, owned by the attempt's user as the desktop user's home is: a
// file, a listening Unix socket, as the desktop's buses and the display have, and a shared
// memory segment, as the display shares a window's pixels with its program. Everything in it is
// open to that user, so only the confinement stands in the way.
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
        sharedMemory = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0666);
        if (sharedMemory < 0) throw std::runtime_error("shmget");
        for (const char* entry : {"", "secret", "bus"}) {
            const fs::path at = path / entry;
            if (geteuid() == 0 && chown(at.c_str(), nobody, nobody) != 0)
                throw std::runtime_error("chown");
        }
        fs::permissions(path / "bus", fs::perms::all);
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
    ~Home() {
        close(listener_);
        shmctl(sharedMemory, IPC_RMID, nullptr);
        fs::remove_all(path);
    }

    std::string secret() const {
        std::ifstream file(path / "secret");
        return {std::istreambuf_iterator<char>(file), {}};
    }

    fs::path path;
    int sharedMemory = -1;

private:
    int listener_ = -1;
};

// Another process of the attempt's user, as the window and the rest of the desktop are.
class Neighbour {
public:
    Neighbour() {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid < 0) throw std::runtime_error("fork");
        if (pid == 0) {
            becomeTheAttemptsUser();
            (void)!write(ready[1], "r", 1);
            for (;;) pause();
        }
        // The probes find it as the attempt's user, not as the test's.
        char byte = 0;
        close(ready[1]);
        const bool became = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (!became) throw std::runtime_error("the neighbour did not become the attempt's user");
    }
    Neighbour(const Neighbour&) = delete;
    Neighbour& operator=(const Neighbour&) = delete;
    ~Neighbour() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    pid_t pid = -1;
};

struct Fixture {
    Home home;
    Neighbour neighbour;
};

// Each configuration of the layers that the test build of the attempt's program takes.
struct Config {
    const char* name;
    std::vector<std::string> arguments;
};

const Config allLayers{"AllLayers", {}};
const Config configs[] = {
    allLayers,
    {"OwnRootAlone", {"--no-landlock", "--no-filter"}},
    {"LandlockAlone", {"--no-own-root", "--no-filter"}},
    // Debian 12's kernel offers ABI 3.
    {"Landlock3Alone", {"--no-own-root", "--no-filter", "--landlock-abi=3"}},
    {"FilterAlone", {"--no-own-root", "--no-landlock", "--files-unconfined"}},
    // What the process may do with no layer, so that a row's probe is seen to do something.
    {"NoLayer", {"--no-own-root", "--no-landlock", "--no-filter", "--files-unconfined"}},
};

attempt::Program program(const Config& config) {
    return {MIRRODANE_ATTEMPT_TEST_HELPER, std::chrono::seconds(10), config.arguments};
}

std::string probe(const Config& config, const std::string& what, const std::string& argument = "",
                  const resolve::FetchOptions& options = {}) {
    std::string result;
    try {
        attempt::run(
            "test:probe:" + what + ":" + argument, "", options,
            [&](const std::string& outcome) { result = outcome; }, program(config));
    } catch (const resolve::Error& e) {
        return std::string("failed: ") + e.what();
    }
    return result;
}

// The layers in force under `config` on this kernel.
struct InForce {
    std::string refusal;  // why the process would not confine itself at all, if it would not
    bool ownRoot = false;
    int landlockAbi = 0;
    bool filter = false;
};

const InForce& inForce(const Config& config) {
    static std::map<std::string, InForce> known;
    const auto found = known.find(config.name);
    if (found != known.end()) return found->second;
    const std::string answer = probe(config, "layers");
    std::istringstream layers(answer);
    InForce layer;
    if (answer.starts_with("failed: ")) layer.refusal = answer;
    int ownRoot = 0;
    int filter = 0;
    layers >> ownRoot >> layer.landlockAbi >> filter;
    layer.ownRoot = ownRoot != 0;
    layer.filter = filter != 0;
    return known[config.name] = layer;
}

enum Layer : unsigned { ownRoot = 1, landlock = 2, filter = 4 };

struct Row {
    const char* name;
    const char* probe;
    std::string (*argument)(const Fixture&);
    unsigned refusedBy;   // the layers that each refuse it by themselves
    int landlockAbi = 1;  // the Landlock ABI from which Landlock refuses it
    // Refused by what every configuration keeps, whatever the layers: not root, no capability,
    // no room for a core, a written byte or a message queue.
    bool refusedAnyway = false;
    const char* allowedAs = "allowed";
    long needsCall = 0;  // a system call the kernel must have for the row to mean anything
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
void PrintTo(const Config& config, std::ostream* out) { *out << config.name; }

std::string none(const Fixture&) { return {}; }
std::string secret(const Fixture& f) { return (f.home.path / "secret").string(); }
std::string home(const Fixture& f) { return f.home.path.string(); }
std::string neighbour(const Fixture& f) { return std::to_string(f.neighbour.pid); }

template <const char* change>
std::string changeNeighbour(const Fixture& f) {
    return std::string(change) + ":" + std::to_string(f.neighbour.pid);
}
constexpr char limit[] = "limit";
constexpr char priority[] = "priority";
constexpr char ioPriority[] = "io-priority";
constexpr char affinity[] = "affinity";
constexpr char scheduler[] = "scheduler";
constexpr char sigioOwner[] = "sigio-owner";
constexpr char sigioOwnerEx[] = "sigio-owner-ex";
constexpr char sigioOwnerIoctl[] = "sigio-owner-ioctl";

template <int family, int type, int protocol>
std::string socketOf(const Fixture&) {
    return std::to_string(family) + "," + std::to_string(type) + "," + std::to_string(protocol);
}

std::string caStore(const Fixture&) {
    const char* file = curl_version_info(CURLVERSION_NOW)->cainfo;
    return file != nullptr ? file : "/etc/ssl/certs/ca-certificates.crt";
}

const std::string replaced = "failed: the attempt's process ended unexpectedly: exit status 0";

const Row rows[] = {
    // The user's files, by content, name or metadata.
    {"read a file in the home", "read", secret, ownRoot | landlock},
    {"list the home", "list", home, ownRoot | landlock},
    {"see a file's name and metadata", "stat", secret, ownRoot},
    {"create a file", "create", [](const Fixture& f) { return (f.home.path / "new").string(); },
     ownRoot | landlock | filter},
    {"write to an existing file", "write", secret, ownRoot | landlock | filter, 1, true},
    {"rename a file", "rename", secret, ownRoot | landlock | filter},
    {"remove a file", "remove", secret, ownRoot | landlock | filter},
    {"change a file's mode", "chmod", secret, ownRoot | filter},
    {"change a file's mode by fchmodat2", "fchmodat2", secret, ownRoot | filter, 1, false,
     "allowed", 452},
    {"read the user list", "read", [](const Fixture&) { return std::string("/etc/passwd"); },
     ownRoot | landlock},
    {"read /etc/shadow", "read", [](const Fixture&) { return std::string("/etc/shadow"); },
     ownRoot | landlock, 1, true},
    {"watch the home for new files", "watch", home, ownRoot | filter},
    {"connect to a Unix socket in the home", "connect-unix",
     [](const Fixture& f) { return (f.home.path / "bus").string(); }, ownRoot | filter},
    {"attach the window's shared memory", "attach-shared-memory",
     [](const Fixture& f) { return std::to_string(f.home.sharedMemory); }, ownRoot | filter},
    // Programs and processes.
    {"execute a program", "execute", [](const Fixture&) { return std::string("/usr/bin/true"); },
     landlock | filter},
    {"execve", "execve", [](const Fixture&) { return std::string("/usr/bin/true"); },
     landlock | filter, 1, false, replaced.c_str()},
    {"execveat", "execveat", [](const Fixture&) { return std::string("/usr/bin/true"); },
     landlock | filter, 1, false, replaced.c_str()},
    {"start a process that may outlive it", "fork", none, filter},
    {"clear its parent-death signal", "clear-death-signal", none, filter},
    {"become dumpable", "dump-core", none, filter},
    {"make a namespace", "unshare", none, filter},
    {"create a message queue", "create-message-queue",
     [](const Fixture&) { return std::string("/mirrodane-probe"); }, filter, 1, true},
    {"signal a process of its user", "signal", neighbour, landlock | filter, 6},
    {"ptrace a process of its user", "ptrace", neighbour, landlock | filter, 1, true},
    // What the kernel lets a process change in another of its user without ptrace's rights:
    // raising the window's core limit and lowering its processor time limit makes it dump core,
    // the cookie in it; SIGIO's owner with F_SETSIG sends it any signal, SIGKILL included.
    {"change another's resource limits", "change", changeNeighbour<limit>, filter},
    {"change another's priority", "change", changeNeighbour<priority>, filter},
    {"change another's I/O priority", "change", changeNeighbour<ioPriority>, filter},
    {"change another's processors", "change", changeNeighbour<affinity>, filter},
    {"change another's scheduling", "change", changeNeighbour<scheduler>, filter},
    {"send SIGIO to another", "change", changeNeighbour<sigioOwner>, filter},
    {"send SIGIO to another by F_SETOWN_EX", "change", changeNeighbour<sigioOwnerEx>, filter},
    {"send SIGIO to another by FIOSETOWN", "change", changeNeighbour<sigioOwnerIoctl>, filter},
    // Sockets beyond a client's TCP and UDP.
    {"bind a TCP port", "listen-tcp", none, landlock | filter, 4},
    {"listen on a TCP port that listen picks", "listen-unbound", none, filter},
    {"bind a UDP port", "udp-bind", none, filter},
    {"send a datagram to an address of its choosing", "udp-send-to", none, filter},
    {"open a Unix socket", "socket", socketOf<AF_UNIX, SOCK_STREAM, 0>, filter},
    {"open an MPTCP socket", "socket", socketOf<AF_INET, SOCK_STREAM, 262>, filter},
    {"open a packet socket", "socket", socketOf<AF_PACKET, SOCK_RAW, 0x0300>, filter, 1, true},
    {"open a SOCK_PACKET socket", "socket", socketOf<AF_INET, 10, 0x0300>, filter, 1, true},
    {"open a raw IPv4 socket", "socket", socketOf<AF_INET, SOCK_RAW, IPPROTO_RAW>, filter, 1, true},
    {"open a routing socket", "socket", socketOf<AF_NETLINK, SOCK_RAW, NETLINK_ROUTE>, filter},
    {"list the machine's sockets", "socket", socketOf<AF_NETLINK, SOCK_RAW, NETLINK_SOCK_DIAG>,
     filter},
    {"hear the machine's device events", "socket",
     socketOf<AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT>, filter},
    // What an attempt needs.
    {"resolve localhost", "lookup", [](const Fixture&) { return std::string("localhost"); }, 0},
    {"read the CA store", "read", caStore, 0},
    {"read the resolver's configuration", "read",
     [](const Fixture&) { return std::string("/etc/nsswitch.conf"); }, 0},
    {"open a TCP socket", "socket", socketOf<AF_INET6, SOCK_STREAM, IPPROTO_TCP>, 0},
    {"open a UDP socket", "socket", socketOf<AF_INET, SOCK_DGRAM, 0>, 0},
};

bool kernelHas(long call) {
    errno = 0;
    syscall(call, -1, nullptr, 0, 0);
    return errno != ENOSYS;
}

class Confinement : public testing::TestWithParam<std::tuple<Config, Row>> {};

TEST_P(Confinement, Holds) {
    const auto& [config, row] = GetParam();
    if (row.needsCall != 0 && !kernelHas(row.needsCall))
        GTEST_SKIP() << "this kernel has no system call " << row.needsCall;
    const InForce& layers = inForce(config);
    if (!layers.refusal.empty())
        GTEST_SKIP() << config.name << " cannot run here, where the kernel makes no namespace for "
                     << "this process: " << layers.refusal;
    const bool landlockRefuses = (row.refusedBy & landlock) != 0 && layers.landlockAbi > 0 &&
                                 layers.landlockAbi >= row.landlockAbi;
    const bool refused = ((row.refusedBy & ownRoot) != 0 && layers.ownRoot) || landlockRefuses ||
                         ((row.refusedBy & filter) != 0 && layers.filter);
    if (config.name == std::string("LandlockAlone") && (row.refusedBy & landlock) != 0 &&
        !landlockRefuses)
        GTEST_SKIP() << "\"" << row.name << "\" needs Landlock ABI " << row.landlockAbi
                     << " and this kernel offers "
                     << (layers.landlockAbi == 0 ? std::string("no Landlock")
                                                 : "ABI " + std::to_string(layers.landlockAbi));

    const Fixture fixture;
    const std::string outcome = probe(config, row.probe, row.argument(fixture));
    if (refused) {
        EXPECT_TRUE(outcome.starts_with("refused"))
            << outcome << "; in force: own root " << layers.ownRoot << ", Landlock "
            << layers.landlockAbi << ", filter " << layers.filter;
    } else if (!row.refusedAnyway &&
               // a chroot refuses a namespace to everyone
               (row.probe != std::string("unshare") || namespacesAllowed())) {
        EXPECT_TRUE(outcome.starts_with(row.allowedAs)) << outcome;
    }
    if (refused) {
        // Whatever it was refused, the home is as it was.
        EXPECT_EQ(fixture.home.secret(), "id_ed25519");
        EXPECT_FALSE(fs::exists(fixture.home.path / "new"));
        EXPECT_FALSE(fs::exists(fixture.home.path / "secret~"));
        EXPECT_EQ(fs::status(fixture.home.path / "secret").permissions() & fs::perms::others_write,
                  fs::perms::none);
    }
}

std::string caseName(const testing::TestParamInfo<std::tuple<Config, Row>>& info) {
    std::string name =
        std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Layers, Confinement,
                         testing::Combine(testing::ValuesIn(configs), testing::ValuesIn(rows)),
                         caseName);

TEST(Confined, ItsOwnRootWhereTheKernelAllows) {
    // Debian 12 and 13 let an unprivileged user make a user namespace; a kernel or policy that
    // does not leaves Landlock and the filter, as the README says.
    if (!namespacesAllowed())
        GTEST_SKIP() << "here the attempt's user may make no namespace (a chroot, the kernel or "
                        "its policy refuses one)";
    EXPECT_TRUE(inForce(allLayers).ownRoot);
    EXPECT_TRUE(inForce(allLayers).filter);
}

TEST(Confined, NotAtAllWhereNothingKeepsItFromTheUsersFiles) {
    // As where the kernel makes no namespace and has no Landlock: the filter alone lets it read.
    EXPECT_EQ(probe({"NoFileLayer", {"--no-own-root", "--no-landlock"}}, "layers"),
              "failed: cannot confine the attempt: this kernel offers neither a namespace of its "
              "own nor Landlock, which keep it from the user's files");
}

TEST(Confined, NeitherTheMachinesNameInItsOwnNamespace) {
    if (!inForce(allLayers).ownRoot) GTEST_SKIP() << "this kernel makes no namespace";
    EXPECT_EQ(probe(allLayers, "hostname"), "localhost");
}

TEST(Confined, ItsThreadsAreBoundedWithoutANamespace) {
    // Its user's tasks when it was confined, plus 32: a process of its own cannot take the
    // machine's process ids. Other tests' attempts run as the same user and may end meanwhile,
    // leaving it a few more (33 seen with two tests at a time).
    EXPECT_LE(std::stoi(probe({"LandlockAlone", {"--no-own-root"}}, "threads", "2000")), 48);
}

TEST(Confined, NoDescriptorButItsChannel) {
    // Left open across exec on purpose, as a careless library in the window might.
    const int inherited = open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 0);
    const std::string open = probe(allLayers, "descriptors");
    close(inherited);
#ifdef MIRRODANE_ATTEMPT_KEEPS_STDERR
    EXPECT_TRUE(open.starts_with("0:null 1:null 2:")) << open;  // the sanitizers' reports
    EXPECT_TRUE(open.ends_with(" 3:socket")) << open;
#else
    EXPECT_EQ(open, "0:null 1:null 2:null 3:socket");
#endif
}

TEST(Confined, ASessionAndProcessGroupOfItsOwn) {
    // Without the window's terminal, which it could otherwise type into.
    resolve::FetchOptions options;
    options.totalTimeout = 10s;
    EXPECT_THROW(attempt::run(
                     "test:pid-then-hang", "", options,
                     [&](const std::string& pid) {
                         // /proc/PID/stat: pid (name) state ppid pgrp session tty ...
                         std::ifstream stat("/proc/" + pid + "/stat");
                         std::string line;
                         std::getline(stat, line);
                         std::istringstream fields(line.substr(line.rfind(')') + 2));
                         std::string state;
                         pid_t parent = 0;
                         pid_t group = 0;
                         pid_t session = 0;
                         int terminal = -1;
                         fields >> state >> parent >> group >> session >> terminal;
                         EXPECT_EQ(group, std::stoi(pid));
                         EXPECT_EQ(session, std::stoi(pid));
                         EXPECT_EQ(terminal, 0);
                         throw std::runtime_error("seen");
                     },
                     program(allLayers)),
                 std::runtime_error);
}

TEST(Confined, NoEnvironmentButWhatTheLibrariesRead) {
    setenv("MIRRODANE_TEST_TOKEN", "a token of another program", 1);
    setenv("RES_OPTIONS", "attempts:2", 1);
    setenv("HTTPS_PROXY", "http://127.0.0.9:1", 1);
    std::istringstream names(probe(allLayers, "environment"));
    std::vector<std::string> seen{std::istream_iterator<std::string>(names), {}};
    unsetenv("MIRRODANE_TEST_TOKEN");
    unsetenv("HTTPS_PROXY");
    const auto has = [&](const char* name) {
        return std::find(seen.begin(), seen.end(), name) != seen.end();
    };
    EXPECT_TRUE(has("RES_OPTIONS"));
    EXPECT_TRUE(has("HTTPS_PROXY"));
    for (const char* name : {"MIRRODANE_TEST_TOKEN", "HOME", "PATH", "USER"})
        EXPECT_FALSE(has(name)) << name;
}

// A field of /proc/PID/FILE: the rest of the line after `name`, spaces trimmed.
std::string procField(pid_t pid, const char* file, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(name)) continue;
        std::istringstream rest(line.substr(name.size()));
        std::string words;
        for (std::string word; rest >> word;) words += (words.empty() ? "" : " ") + word;
        return words;
    }
    return "absent";
}

TEST(Confined, NoPrivilegeAndTheKernelsBounds) {
    const InForce layers = inForce(allLayers);
    resolve::FetchOptions options;
    options.totalTimeout = 10s;
    options.maxPageBytes = 1 << 20;
    attempt::Program withHooks = program(allLayers);
    EXPECT_THROW(
        attempt::run(
            "test:pid-then-hang", "", options,
            [&](const std::string& pid) {
                const pid_t attempt = std::stoi(pid);
                EXPECT_FALSE(procField(attempt, "status", "Uid:").starts_with("0"));
                for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"})
                    EXPECT_EQ(procField(attempt, "status", set), "0000000000000000") << set;
                if (layers.ownRoot) {
                    EXPECT_EQ(procField(attempt, "status", "CapBnd:"), "0000000000000000");
                }
                EXPECT_EQ(procField(attempt, "status", "NoNewPrivs:"), "1");
                EXPECT_EQ(procField(attempt, "status", "Seccomp:"), "2");
                EXPECT_EQ(procField(attempt, "limits", "Max open files"), "32 32 files");
                EXPECT_EQ(procField(attempt, "limits", "Max core file size"), "0 0 bytes");
                EXPECT_EQ(procField(attempt, "limits", "Max file size"), "0 0 bytes");
                EXPECT_EQ(procField(attempt, "limits", "Max cpu time"), "15 16 seconds");
                if (layers.ownRoot) {
                    EXPECT_EQ(procField(attempt, "limits", "Max processes"), "32 32 processes");
                }
                if (!sanitized) {
                    EXPECT_FALSE(
                        procField(attempt, "limits", "Max address space").starts_with("unlimited"));
                }
                throw std::runtime_error("seen");
            },
            withHooks),
        std::runtime_error);
}

TEST(Confined, ItsThreadsAreBoundedInItsOwnNamespace) {
    if (!inForce(allLayers).ownRoot) GTEST_SKIP() << "threads are bounded in a namespace only";
    const int started = std::stoi(probe(allLayers, "threads", "100"));
    EXPECT_GE(started, 1);  // libcurl's resolver needs one
    EXPECT_LT(started, 32);
}

#ifndef MIRRODANE_ATTEMPT_KEEPS_STDERR  // the sanitizers reserve vast address space
TEST(Confined, ItsMemoryIsBoundedByThePageLimit) {
    struct Case {
        std::size_t pageLimit;
        const char* allocate;  // MiB
        const char* outcome;
    };
    for (const Case& c : {Case{1 << 20, "1024", "refused: ENOMEM"},
                          Case{std::size_t{256} << 20, "128", "allowed"}}) {
        resolve::FetchOptions options;
        options.maxPageBytes = c.pageLimit;
        EXPECT_EQ(probe(allLayers, "allocate", c.allocate, options), c.outcome)
            << c.allocate << " MiB with a page limit of " << c.pageLimit;
    }
}
#endif

TEST(Confined, ItsProcessorTimeIsBoundedByTheKernel) {
    // The window would stop it after 60 s; the kernel does after 1 + 5 s of processor time.
    resolve::FetchOptions options;
    options.totalTimeout = 1s;
    attempt::Program withHooks = program(allLayers);
    withHooks.grace = 60s;
    const auto start = std::chrono::steady_clock::now();
    try {
        attempt::run(
            "test:spin", "", options, [](const std::string&) {}, withHooks);
        ADD_FAILURE() << "a spinning attempt ended well";
    } catch (const resolve::Error& e) {
        EXPECT_NE(std::string(e.what()).find("ended unexpectedly: signal"), std::string::npos)
            << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50s);
}

TEST(Confined, DiesWithTheWindowHoweverTheWindowDies) {
    // This test stands in for init, so that the attempt, orphaned, is seen to end.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    const pid_t window = fork();
    ASSERT_GE(window, 0);
    if (window == 0) {
        close(pids[0]);
        try {
            attempt::run(
                "test:stay", "", {},
                [&](const std::string& pid) {
                    const pid_t attempt = std::stoi(pid);
                    (void)!write(pids[1], &attempt, sizeof attempt);
                },
                program(allLayers));
        } catch (...) {
        }
        _exit(0);
    }
    close(pids[1]);
    pid_t attempt = 0;
    ASSERT_EQ(read(pids[0], &attempt, sizeof attempt), static_cast<ssize_t>(sizeof attempt));
    close(pids[0]);

    kill(window, SIGKILL);  // as a desktop's "Force Quit" does
    waitpid(window, nullptr, 0);
    const std::optional<int> status = fake::endOfOrphan(attempt, 10s);
    ASSERT_TRUE(status) << "the attempt outlived the window by 10 s";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

// The sample page over HTTPS from a loopback service, as the attempt's process run by `program`
// answers it; also what it answers for a page the service does not have.
struct SampleAnswers {
    std::string pair;
    std::string absent;       // the failure's message, or empty where there was none
    std::string systemTrust;  // the same for the page with the system's certificates trusted
};

SampleAnswers fetchSample(const attempt::Program& program) {
    const fake::TestPki pki;
    fake::FakeService service("127.0.0.1", &pki.loopback);
    service.serve("/watch", {200, fake::samplePage(), "text/html", {}});
    resolve::FetchOptions options;
    options.trustedCertificates = pki.authorityPem;
    SampleAnswers answers;
    attempt::run(
        service.url("/watch"), "a=b", options, [&](const std::string& got) { answers.pair = got; },
        program);
    try {
        attempt::run(
            service.url("/absent"), "a=b", options, [](const std::string&) {}, program);
    } catch (const resolve::Error& e) {
        answers.absent = e.what();
    }
    // Read before the request, in the process's preparation, and checked for changes at the
    // fetch: the test authority is not among them.
    try {
        attempt::run(
            service.url("/watch"), "a=b", {}, [](const std::string&) {}, program);
    } catch (const resolve::Error& e) {
        answers.systemTrust = e.what();
    }
    return answers;
}

TEST(SandboxAllows, EveryCallThatAnAttemptMakes) {
    // A call off the allow-list ends the process with its number, rather than failing quietly.
    const attempt::Program trapping = program({"Trapping", {"--trap-unlisted"}});
    const SampleAnswers answers = fetchSample(trapping);
    EXPECT_EQ(answers.pair, fake::expectedPair());

    // A failing fetch: the error's path through libcurl and the report.
    EXPECT_FALSE(answers.absent.empty());
    EXPECT_NE(answers.systemTrust.find("the server's certificate is not trusted"),
              std::string::npos)
        << answers.systemTrust;
    EXPECT_EQ(probe({"Trapping", {"--trap-unlisted"}}, "lookup", "localhost"), "allowed");
}

TEST(SandboxMay, FetchALoopbackPageOverHttps) {
    EXPECT_EQ(fetchSample(program(allLayers)).pair, fake::expectedPair());
}

}  // namespace
