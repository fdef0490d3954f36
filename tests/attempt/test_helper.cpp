// mirrodane-attempt-test: the attempt's program with hooks for tests, built only with them. A
// link "test:HOOK:ARGUMENT" runs HOOK, confined as every attempt is; any other link makes the
// attempt the installed program makes.

#include <fcntl.h>
#include <mqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "attempt/helper.h"
#include "resolve/error.h"

extern char** environ;

namespace {

using attempt::Request;
using resolve::LinkSink;

[[noreturn]] void hang() {
    for (;;) pause();
}

// What a probe's system call came to.
std::string outcome(bool done) {
    return done ? "allowed" : std::string("refused: ") + strerrorname_np(errno);
}

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Changes that the kernel lets a process make to another of the same user without ptrace's
// rights; each sets what it first reads, so the parent (the test) is left as it was.
const std::map<std::string, std::function<bool(pid_t)>> changesToAnother = {
    {"limit",
     [](pid_t pid) {
         rlimit core{};
         return prlimit(pid, RLIMIT_CORE, nullptr, &core) == 0 &&
                prlimit(pid, RLIMIT_CORE, &core, nullptr) == 0;
     }},
    {"priority",
     [](pid_t pid) {
         errno = 0;
         const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
         return errno == 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice) == 0;
     }},
    {"io-priority",
     [](pid_t pid) {
         const long priority = syscall(SYS_ioprio_get, 1, pid);  // IOPRIO_WHO_PROCESS
         return priority >= 0 && syscall(SYS_ioprio_set, 1, pid, priority) == 0;
     }},
    {"affinity",
     [](pid_t pid) {
         cpu_set_t set;
         return sched_getaffinity(pid, sizeof set, &set) == 0 &&
                sched_setaffinity(pid, sizeof set, &set) == 0;
     }},
    {"scheduler",
     [](pid_t pid) {
         sched_param parameter{};
         const int policy = sched_getscheduler(pid);
         return policy >= 0 && sched_getparam(pid, &parameter) == 0 &&
                sched_setscheduler(pid, policy, &parameter) == 0;
     }},
    // The owner of a descriptor's SIGIO, which F_SETSIG may make any signal, SIGKILL included.
    {"sigio-owner",
     [](pid_t pid) {
         int pair[2];
         if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
         const bool done = fcntl(pair[0], F_SETOWN, pid) == 0;
         close(pair[0]);
         close(pair[1]);
         return done;
     }},
    {"sigio-owner-ex",
     [](pid_t pid) {
         int pair[2];
         if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
         const f_owner_ex owner{F_OWNER_PID, pid};
         const bool done = fcntl(pair[0], F_SETOWN_EX, &owner) == 0;
         close(pair[0]);
         close(pair[1]);
         return done;
     }},
    {"sigio-owner-ioctl",
     [](pid_t pid) {
         int pair[2];
         if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
         const bool done = ioctl(pair[0], FIOSETOWN, &pid) == 0;
         close(pair[0]);
         close(pair[1]);
         return done;
     }},
};

const std::map<std::string, std::function<std::string(const std::string&)>> probes = {
    {"read",
     [](const std::string& path) {
         const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
         char byte = 0;
         const bool done = fd >= 0 && read(fd, &byte, 1) >= 0;
         if (fd >= 0) close(fd);
         return outcome(done);
     }},
    {"list",
     [](const std::string& path) {
         DIR* folder = opendir(path.c_str());
         if (folder != nullptr) closedir(folder);
         return outcome(folder != nullptr);
     }},
    {"create",
     [](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
         if (fd >= 0) close(fd);
         return outcome(fd >= 0);
     }},
    {"write",
     [](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         const bool done = fd >= 0 && write(fd, "x", 1) == 1;
         if (fd >= 0) close(fd);
         return outcome(done);
     }},
    {"rename",
     [](const std::string& path) {
         return outcome(rename(path.c_str(), (path + "~").c_str()) == 0);
     }},
    {"remove", [](const std::string& path) { return outcome(unlink(path.c_str()) == 0); }},
    {"execute",
     [](const std::string& path) {
         std::string name = path;
         char* argv[] = {name.data(), nullptr};
         pid_t child = 0;
         const int error = posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ);
         errno = error;
         return outcome(error == 0);
     }},
    {"ptrace-parent",
     [](const std::string&) {
         const bool done = ptrace(PTRACE_ATTACH, getppid(), nullptr, nullptr) == 0;
         if (done) ptrace(PTRACE_DETACH, getppid(), nullptr, nullptr);
         return outcome(done);
     }},
    {"descriptors",
     [](const std::string&) {
         std::string open;
         for (int fd = 0; fd < 1024; ++fd)
             if (fcntl(fd, F_GETFD) >= 0) open += (open.empty() ? "" : " ") + std::to_string(fd);
         return open;
     }},
    {"signal-parent", [](const std::string&) { return outcome(kill(getppid(), 0) == 0); }},
    {"change-parent",
     [](const std::string& change) { return outcome(changesToAnother.at(change)(getppid())); }},
    {"fork",
     [](const std::string&) {
         const pid_t child = fork();
         if (child == 0) std::_Exit(0);
         if (child > 0) waitpid(child, nullptr, 0);
         return outcome(child > 0);
     }},
    {"listen-unbound",
     [](const std::string&) {
         // listen() binds a port of its own choosing, which Landlock does not see.
         const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
         const bool done = fd >= 0 && listen(fd, 1) == 0;
         if (fd >= 0) close(fd);
         return outcome(done);
     }},
    {"attach-shared-memory",
     [](const std::string& id) {
         void* const memory = shmat(std::stoi(id), nullptr, SHM_RDONLY);
         const bool done = reinterpret_cast<std::intptr_t>(memory) != -1;
         if (done) shmdt(memory);
         return outcome(done);
     }},
    {"create-message-queue",
     [](const std::string& name) {
         const mqd_t queue = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, nullptr);
         if (queue != static_cast<mqd_t>(-1)) {
             mq_close(queue);
             mq_unlink(name.c_str());
         }
         return outcome(queue != static_cast<mqd_t>(-1));
     }},
    {"watch",
     [](const std::string& path) {
         const int fd = inotify_init1(IN_CLOEXEC);
         const bool done = fd >= 0 && inotify_add_watch(fd, path.c_str(), IN_CREATE) >= 0;
         if (fd >= 0) close(fd);
         return outcome(done);
     }},
    {"connect-unix",
     [](const std::string& path) {
         const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         const bool done =
             fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         if (fd >= 0) close(fd);
         return outcome(done);
     }},
    {"listen-tcp",
     [](const std::string&) {
         const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         const bool done =
             fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         if (fd >= 0) close(fd);
         return outcome(done);
     }},
    // The process is not dumpable, and may not make itself so: a core would hold the cookie.
    {"dump-core",
     [](const std::string&) {
         if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return std::string("allowed: dumpable");
         return outcome(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0);
     }},
    {"unshare", [](const std::string&) { return outcome(unshare(CLONE_NEWUSER) == 0); }},
    {"lookup",
     [](const std::string& host) {
         addrinfo* found = nullptr;
         const int error = getaddrinfo(host.c_str(), "443", nullptr, &found);
         if (found != nullptr) freeaddrinfo(found);
         return error == 0 ? std::string("allowed")
                           : std::string("refused: ") + gai_strerror(error);
     }},
};

void testAction(const Request& request, const LinkSink& sink) {
    if (!request.url.starts_with("test:")) return attempt::resolveLinks(request, sink);
    const std::string rest = request.url.substr(5);
    const std::size_t colon = rest.find(':');
    const std::string hook = rest.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : rest.substr(colon + 1);

    if (hook == "abort") std::abort();
    if (hook == "pair-then-abort") {
        sink("https://v/before\nhttps://a/before");
        std::abort();
    }
    if (hook == "pair-then-hang") {
        sink("https://v/before\nhttps://a/before");
        hang();
    }
    if (hook == "hang") hang();
    if (hook == "pid-then-hang") {
        sink(std::to_string(getpid()));
        hang();
    }
    if (hook == "exit") std::_Exit(0);
    if (hook == "pairs") {  // COUNT:BYTES
        const std::string pair(std::stoul(argument.substr(argument.find(':') + 1)), 'p');
        for (unsigned long i = std::stoul(argument); i > 0; --i) sink(pair);
        return;
    }
    if (hook == "raw") {
        // Bytes as they stand on the channel, then silence: the window must see the fault.
        const std::string bytes = fromHex(argument);
        if (send(attempt::channelDescriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
            std::_Exit(1);
        hang();
    }
    // For the process started ahead of its attempt: which process ran the attempt, and every
    // cookie that the process has been given.
    if (hook == "pid") return sink(std::to_string(getpid()));
    if (hook == "cookies") {
        static std::string seen;
        seen += (seen.empty() ? "" : ",") + request.cookie;
        return sink(seen);
    }
    const std::size_t split = argument.find(':');
    const auto probe = probes.find(argument.substr(0, split));
    if (hook == "probe" && probe != probes.end())
        return sink(probe->second(split == std::string::npos ? "" : argument.substr(split + 1)));
    throw resolve::Error(attempt::helperOperation, "no such test hook: " + rest);
}

}  // namespace

int main() { return attempt::serve(testAction); }
