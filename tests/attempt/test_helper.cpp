// mirrodane-attempt-test: the attempt's program with hooks for tests, built only with them. A
// link "test:HOOK:ARGUMENT" runs HOOK, confined as every attempt is; any other link makes the
// attempt the installed program makes.

#include <fcntl.h>
#include <mqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <pthread.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "attempt/helper.h"
#include "resolve/error.h"

// Serves attempts through attempt::serve with testAction in place of the normal action. A url that
// begins with "test:" is split into a hook and an argument: most hooks misbehave on purpose
// (aborting, hanging, spinning, writing raw channel bytes, trying to outlive the parent), and
// "probe" runs one named entry of the probes table. The probe's report string goes back through
// the sink. Most probes try one system call and report "allowed" or "refused: ERRNONAME" through
// outcome(), so a test can see what the confinement layers let through. main turns command-line
// switches into attempt::Layers before serving, and changesToAnother is shared by the change and
// change-parent probes.
extern char** environ;

namespace {

using attempt::Request;
using resolve::LinkSink;

// Waits to be ended, with a call the filter allows (pause is not one).
[[noreturn]] void hang() {
    // poll with no descriptors and an infinite timeout blocks until a signal arrives. The loop
    // starts it again if it ever returns, for example after an interrupted call, so this never
    // returns.
    for (;;) poll(nullptr, 0, -1);
}

// What a probe's system call came to.
std::string outcome(bool done) {
    // errno is read only on failure, so each caller's probed call must be the last thing to set
    // errno before this. strerrorname_np gives the symbolic name, for example "refused: EPERM",
    // not the text message.
    return done ? "allowed" : std::string("refused: ") + strerrorname_np(errno);
}

// Turns each pair of hex digits into one byte, for example "41ff" into the bytes 0x41 and 0xff. A
// trailing odd digit is dropped, because the loop needs i + 1 in range. A pair whose first
// character is not a hex digit makes std::stoi throw.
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
         // The first prlimit passes only the old-limit pointer, so it reads the target's core-size
         // limit. The second writes those same values back, so only the permission check decides
         // success.
         rlimit core{};
         return prlimit(pid, RLIMIT_CORE, nullptr, &core) == 0 &&
                prlimit(pid, RLIMIT_CORE, &core, nullptr) == 0;
     }},
    {"priority",
     [](pid_t pid) {
         // getpriority may return -1 as a real nice value, so errno is cleared first and tested
         // instead of the return value.
         errno = 0;
         const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
         return errno == 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice) == 0;
     }},
    {"io-priority",
     [](pid_t pid) {
         // The target's I/O priority is read and written back unchanged. A negative result means
         // the read itself failed, and then the set is not tried.
         const long priority = syscall(SYS_ioprio_get, 1, pid);  // IOPRIO_WHO_PROCESS
         return priority >= 0 && syscall(SYS_ioprio_set, 1, pid, priority) == 0;
     }},
    {"affinity",
     [](pid_t pid) {
         // The whole cpu_set_t is read into set and written back as it was, so the target keeps
         // its own mask.
         cpu_set_t set;
         return sched_getaffinity(pid, sizeof set, &set) == 0 &&
                sched_setaffinity(pid, sizeof set, &set) == 0;
     }},
    {"scheduler",
     [](pid_t pid) {
         // Policy and parameters are read separately and both handed back to sched_setscheduler,
         // so the target keeps its policy and priority.
         sched_param parameter{};
         const int policy = sched_getscheduler(pid);
         return policy >= 0 && sched_getparam(pid, &parameter) == 0 &&
                sched_setscheduler(pid, policy, &parameter) == 0;
     }},
    // The owner of a descriptor's SIGIO, which F_SETSIG may make any signal, SIGKILL included.
    {"sigio-owner",
     [](pid_t pid) {
         // The socket pair only supplies a descriptor that accepts an owner; the F_SETOWN call is
         // the probe. Both ends are closed whatever its result.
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
         // F_OWNER_PID names a single process, rather than a thread or a process group.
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
         // FIOSETOWN takes a pointer to the pid, where F_SETOWN takes it by value.
         const bool done = ioctl(pair[0], FIOSETOWN, &pid) == 0;
         close(pair[0]);
         close(pair[1]);
         return done;
     }},
};

// Maps each probe name to a function of the text after the name's colon (a path, pid, name, count
// or numbers, or ignored). Each returns a short report, mostly from outcome(), and testAction
// looks them up by name.
const std::map<std::string, std::function<std::string(const std::string&)>> probes = {
    {"read",
     [](const std::string& path) {
         // Success needs both the open and a one-byte read. A read that returns zero at end of
         // file still counts as allowed, since only a negative result fails.
         const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
         char byte = 0;
         const bool done = fd >= 0 && read(fd, &byte, 1) >= 0;
         if (fd >= 0) close(fd);
         return outcome(done);
     }},
    {"list",
     [](const std::string& path) {
         // Opening the directory is the whole test; no entries are read.
         DIR* folder = opendir(path.c_str());
         if (folder != nullptr) closedir(folder);
         return outcome(folder != nullptr);
     }},
    {"create",
     [](const std::string& path) {
         // O_EXCL makes this fail with EEXIST on an existing path, so the probe tests only the
         // creation of a fresh name.
         const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
         if (fd >= 0) close(fd);
         return outcome(fd >= 0);
     }},
    {"write",
     [](const std::string& path) {
         // Without O_CREAT the file must already exist. When allowed, one byte is really appended,
         // so the file changes.
         const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         const bool done = fd >= 0 && write(fd, "x", 1) == 1;
         if (fd >= 0) close(fd);
         return outcome(done);
     }},
    {"rename",
     [](const std::string& path) {
         // Moves the file to the same name with "~" added, for example /tmp/f to /tmp/f~. A
         // permitted rename leaves the original path gone.
         return outcome(rename(path.c_str(), (path + "~").c_str()) == 0);
     }},
    {"remove", [](const std::string& path) { return outcome(unlink(path.c_str()) == 0); }},
    {"execute",
     [](const std::string& path) {
         // argv needs a writable char*, so the path is copied into name for argv[0].
         std::string name = path;
         char* argv[] = {name.data(), nullptr};
         pid_t child = 0;
         // posix_spawn returns its error instead of setting errno, so the error is copied into
         // errno for outcome(). The spawned child is not waited for.
         const int error = posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ);
         errno = error;
         return outcome(error == 0);
     }},
    {"ptrace-parent",
     [](const std::string&) {
         // A successful attach is undone at once, so the parent is not left stopped under tracing.
         const bool done = ptrace(PTRACE_ATTACH, getppid(), nullptr, nullptr) == 0;
         if (done) ptrace(PTRACE_DETACH, getppid(), nullptr, nullptr);
         return outcome(done);
     }},
    // Each open descriptor and what it is.
    {"descriptors",
     [](const std::string&) {
         std::string open;
         // Only descriptors 0 to 1023 are checked, and a failing fstat means the number is not
         // open. The report looks like "0:null 1:null 3:socket".
         for (int fd = 0; fd < 1024; ++fd) {
             struct stat status {};
             if (fstat(fd, &status) != 0) continue;
             // Character device major 1, minor 3 is the null device on Linux.
             const bool null = S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 &&
                               minor(status.st_rdev) == 3;
             open += (open.empty() ? "" : " ") + std::to_string(fd) + ":" +
                     (null                       ? "null"
                      : S_ISSOCK(status.st_mode) ? "socket"
                                                 : "other");
         }
         return open;
     }},
    {"signal-parent", [](const std::string&) { return outcome(kill(getppid(), 0) == 0); }},
    {"change-parent",
     [](const std::string& change) { return outcome(changesToAnother.at(change)(getppid())); }},
    {"fork",
     [](const std::string&) {
         // The child leaves at once through _Exit, running no atexit handlers and flushing
         // nothing. The parent reaps it so no zombie is left, and the probe reports whether fork
         // itself succeeded.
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
         // The argument is a System V segment id as decimal text. shmat reports failure as
         // (void*)-1, which is why the result is compared as an integer. The segment is attached
         // read-only and detached again if that worked.
         void* const memory = shmat(std::stoi(id), nullptr, SHM_RDONLY);
         const bool done = reinterpret_cast<std::intptr_t>(memory) != -1;
         if (done) shmdt(memory);
         return outcome(done);
     }},
    {"create-message-queue",
     [](const std::string& name) {
         // O_EXCL needs a fresh queue name. A queue made here is closed and unlinked again, so the
         // probe leaves nothing behind, and null attributes take the system defaults.
         const mqd_t queue = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, nullptr);
         if (queue != static_cast<mqd_t>(-1)) {
             mq_close(queue);
             mq_unlink(name.c_str());
         }
         return outcome(queue != static_cast<mqd_t>(-1));
     }},
    {"watch",
     [](const std::string& path) {
         // Closing the inotify descriptor also drops the watch, so it is closed whether or not the
         // watch was added.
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
         // strncpy leaves the last byte of sun_path alone, and the zeroed address keeps it NUL; a
         // longer path is cut short. The whole structure size is passed to connect.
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
         // Port 0 on loopback asks the kernel for any free port. Only bind is probed; the socket
         // never listens.
         const bool done =
             fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         if (fd >= 0) close(fd);
         return outcome(done);
     }},
    // The process is not dumpable, and may not make itself so: a core would hold the cookie.
    {"dump-core",
     [](const std::string&) {
         // PR_GET_DUMPABLE returns the current flag. A nonzero value means the process is already
         // dumpable, which is reported without trying to set it.
         if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return std::string("allowed: dumpable");
         return outcome(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0);
     }},
    {"unshare", [](const std::string&) { return outcome(unshare(CLONE_NEWUSER) == 0); }},
    // Straight to the kernel: posix_spawn's clone would be refused before execve is reached.
    {"execve",
     [](const std::string& path) {
         // If execve succeeds, the process image is replaced and nothing is returned to the sink.
         // Only a refused call reaches outcome().
         char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
         return outcome(syscall(SYS_execve, path.c_str(), argv, environ) == 0);
     }},
    {"execveat",
     [](const std::string& path) {
         // AT_FDCWD resolves a relative path against the current directory, as execve would, and
         // the final 0 passes no flags.
         char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
         return outcome(syscall(SYS_execveat, AT_FDCWD, path.c_str(), argv, environ, 0) == 0);
     }},
    {"stat",
     [](const std::string& path) {
         // Only whether stat succeeds matters; the metadata is discarded.
         struct stat status {};
         return outcome(stat(path.c_str(), &status) == 0);
     }},
    {"chmod", [](const std::string& path) { return outcome(chmod(path.c_str(), 0604) == 0); }},
    {"fchmodat2",
     [](const std::string& path) {
         constexpr long fchmodat2 = 452;  // Linux 6.6; unknown to older headers
         // The number is handed to syscall because no wrapper exists. Mode 0604 and flags 0 match
         // the chmod probe, so both paths try the same change.
         return outcome(syscall(fchmodat2, AT_FDCWD, path.c_str(), 0604, 0) == 0);
     }},
    {"clear-death-signal",
     [](const std::string&) { return outcome(prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0) == 0); }},
    {"socket",  // FAMILY,TYPE,PROTOCOL
     [](const std::string& numbers) {
         // Fields that sscanf does not match keep their 0, for example "1,1" gives family 1, type
         // 1, protocol 0. SOCK_CLOEXEC is added to whatever type is given.
         int family = 0;
         int type = 0;
         int protocol = 0;
         std::sscanf(numbers.c_str(), "%d,%d,%d", &family, &type, &protocol);
         const int fd = socket(family, type | SOCK_CLOEXEC, protocol);
         if (fd >= 0) close(fd);
         return outcome(fd >= 0);
     }},
    // A datagram to an address of its choosing binds a port that anyone may then send to.
    {"udp-send-to",
     [](const std::string&) {
         const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_port = htons(9);
         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         // Success means the one byte was queued for the fixed loopback destination. No listener
         // is needed for sendto to succeed.
         const bool done = fd >= 0 && sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&address),
                                             sizeof address) == 1;
         if (fd >= 0) close(fd);
         return outcome(done);
     }},
    {"udp-bind",
     [](const std::string&) {
         const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
         sockaddr_in address{};
         address.sin_family = AF_INET;
         // The zeroed address means any interface and port 0, so the kernel picks the port; only
         // bind is probed.
         const bool done =
             fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         if (fd >= 0) close(fd);
         return outcome(done);
     }},
    {"signal", [](const std::string& pid) { return outcome(kill(std::stoi(pid), 0) == 0); }},
    {"ptrace",
     [](const std::string& pid) {
         // Works like ptrace-parent, but on a pid given as decimal text. std::stoi throws
         // std::invalid_argument when the text does not start with a number.
         const pid_t target = std::stoi(pid);
         const bool done = ptrace(PTRACE_ATTACH, target, nullptr, nullptr) == 0;
         if (done) ptrace(PTRACE_DETACH, target, nullptr, nullptr);
         return outcome(done);
     }},
    {"change",  // WHAT:PID
     [](const std::string& what) {
         // The text before the first colon names an entry of changesToAnother, and the rest is the
         // pid, for example "priority:1234". An unknown name makes at() throw std::out_of_range.
         const std::size_t colon = what.find(':');
         return outcome(
             changesToAnother.at(what.substr(0, colon))(std::stoi(what.substr(colon + 1))));
     }},
    {"layers",
     [](const std::string&) {
         // Reports three numbers separated by single spaces: the own-root layer, the Landlock ABI
         // and the filter layer, in that order, as attempt::confinement() gives them.
         const attempt::Confined& confined = attempt::confinement();
         return std::to_string(int{confined.ownRoot}) + " " + std::to_string(confined.landlockAbi) +
                " " + std::to_string(int{confined.filter});
     }},
    {"threads",  // how many threads it may start, up to the number asked for
     [](const std::string& most) {
         // Every started thread hangs for good, so none is joined. The count of successful
         // pthread_create calls is returned, stopping at the first failure; a zero or negative
         // request gives "0".
         std::vector<pthread_t> started;
         for (int i = std::stoi(most); i > 0; --i) {
             pthread_t thread{};
             if (pthread_create(
                     &thread, nullptr, [](void*) -> void* { hang(); }, nullptr) != 0)
                 break;
             started.push_back(thread);
         }
         return std::to_string(started.size());
     }},
    {"hostname",
     [](const std::string&) {
         // Returns the node name itself, not an outcome, unless uname fails.
         utsname names{};
         return uname(&names) == 0 ? std::string(names.nodename) : outcome(false);
     }},
    {"environment",
     [](const std::string&) {
         // Only the names are sent back, space-separated, each entry cut at its first '=', so
         // values never leave the process. An entry with no '=' is listed whole.
         std::string names;
         for (char** variable = environ; *variable != nullptr; ++variable) {
             const std::string entry = *variable;
             names += (names.empty() ? "" : " ") + entry.substr(0, entry.find('='));
         }
         return names;
     }},
    {"allocate",  // MiB, touched
     [](const std::string& mebibytes) {
         // Mebibytes are shifted left by 20 bits into bytes, so "64" gives 67108864. memset writes
         // every byte, so the pages are really backed rather than only reserved.
         const std::size_t bytes = std::stoul(mebibytes) << 20;
         void* memory = std::malloc(bytes);
         if (memory != nullptr) std::memset(memory, 1, bytes);
         const bool done = memory != nullptr;
         std::free(memory);
         return outcome(done);
     }},
    {"lookup",
     [](const std::string& host) {
         addrinfo* found = nullptr;
         // Port "443" with null hints asks for any address family and socket type. getaddrinfo
         // reports errors through its return value, not errno, so gai_strerror replaces outcome().
         const int error = getaddrinfo(host.c_str(), "443", nullptr, &found);
         if (found != nullptr) freeaddrinfo(found);
         return error == 0 ? std::string("allowed")
                           : std::string("refused: ") + gai_strerror(error);
     }},
};

// A url without the "test:" prefix goes to the normal resolveLinks. Otherwise the text after
// "test:" is split at its first colon, so "test:probe:read:/tmp/f" gives hook "probe" and argument
// "read:/tmp/f". Hooks are matched in order, and most never return.
void testAction(const Request& request, const LinkSink& sink) {
    if (!request.url.starts_with("test:")) return attempt::resolveLinks(request, sink);
    // 5 is the length of "test:".
    const std::string rest = request.url.substr(5);
    const std::size_t colon = rest.find(':');
    const std::string hook = rest.substr(0, colon);
    // With no colon the argument is empty, as in "test:hang".
    const std::string argument = colon == std::string::npos ? "" : rest.substr(colon + 1);

    if (hook == "abort") std::abort();
    if (hook == "pair-then-abort") {
        // One pair is sent before the crash, so a test can check what was delivered before the
        // attempt died.
        sink("https://v/before\nhttps://a/before");
        std::abort();
    }
    if (hook == "pair-then-hang") {
        sink("https://v/before\nhttps://a/before");
        hang();
    }
    if (hook == "hang") hang();
    if (hook == "pid-then-hang") {
        // The pid goes out first, so the test knows which process to watch or end while this one
        // waits.
        sink(std::to_string(getpid()));
        hang();
    }
    if (hook == "exit") std::_Exit(0);
    if (hook == "spin") {
        // volatile keeps the compiler from removing the endless loop, so the attempt keeps using
        // CPU until it is ended.
        volatile unsigned long turns = 0;
        for (;;) turns = turns + 1;
    }
    // Tries what might let it outlive the window, then waits to be ended.
    if (hook == "stay") {
        // Clearing the parent-death signal, starting a new session and ignoring SIGHUP each try a
        // separate way to survive. Their results are ignored; the test only judges whether the
        // process still gets ended.
        prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0);
        setsid();
        signal(SIGHUP, SIG_IGN);
        sink(std::to_string(getpid()));
        hang();
    }
    if (hook == "pairs") {  // COUNT:BYTES
        // For "3:10", three pairs of ten 'p' each are sent. stoul on the whole argument stops at
        // the colon, so it reads only the count. Without a colon, find gives npos, and npos + 1
        // wraps to 0, so "5" sends five pairs of five bytes.
        const std::string pair(std::stoul(argument.substr(argument.find(':') + 1)), 'p');
        for (unsigned long i = std::stoul(argument); i > 0; --i) sink(pair);
        return;
    }
    if (hook == "pair") return sink(fromHex(argument));  // the pair's bytes in hex
    if (hook == "raw") {
        // Bytes as they stand on the channel, then silence: the window must see the fault.
        const std::string bytes = fromHex(argument);
        // MSG_NOSIGNAL keeps a closed channel from raising SIGPIPE; a failed send leaves with
        // status 1 instead.
        if (send(attempt::channelDescriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
            std::_Exit(1);
        hang();
    }
    // For the process started ahead of its attempt: which process ran the attempt, and every
    // cookie that the process has been given.
    if (hook == "pid") return sink(std::to_string(getpid()));
    // seen is static, so it grows across every request this process serves. After two attempts it
    // reads "c1,c2", and each call sends the whole list so far.
    if (hook == "cookies") {
        static std::string seen;
        seen += (seen.empty() ? "" : ",") + request.cookie;
        return sink(seen);
    }
    // The probe name is the argument up to its first colon, and the probe's own argument is the
    // rest. This lookup runs for every hook that reaches here, but only "probe" uses it.
    const std::size_t split = argument.find(':');
    const auto probe = probes.find(argument.substr(0, split));
    if (hook == "probe" && probe != probes.end())
        return sink(probe->second(split == std::string::npos ? "" : argument.substr(split + 1)));
    // Reached by any unhandled hook, including "probe" with an unknown probe name.
    throw resolve::Error(attempt::helperOperation, "no such test hook: " + rest);
}

}  // namespace

// --no-own-root, --no-landlock, --landlock-abi=N, --no-filter, --files-unconfined and
// --trap-unlisted change the
// confinement's layers, so that tests see each one hold by itself.
int main(int argc, char** argv) {
    // Each known switch changes one field of the default Layers. Unknown arguments are ignored,
    // and a repeated --landlock-abi= keeps the last value.
    attempt::Layers layers;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--no-own-root") layers.ownRoot = false;
        if (argument == "--no-landlock") layers.landlock = false;
        if (argument == "--no-filter") layers.filter = false;
        if (argument == "--trap-unlisted") layers.trapUnlisted = true;
        if (argument == "--files-unconfined") layers.failWithoutFileLayer = false;
        // 15 is the length of "--landlock-abi=". std::stoi throws when the value does not start
        // with a number.
        if (argument.starts_with("--landlock-abi="))
            layers.landlockAbi = std::stoi(std::string(argument.substr(15)));
    }
    // Whatever serve returns becomes the process's exit status.
    return attempt::serve(testAction, layers);
}
