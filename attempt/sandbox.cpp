#include "attempt/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <linux/securebits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "attempt/channel.h"
#include "resolve/error.h"

namespace attempt {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
    throw resolve::Error(helperOperation, "cannot confine the attempt: " + what + ": " +
                                              std::generic_category().message(error));
}

// What name lookup, TLS and the libraries read, and nothing else. A link among them, such as
// /etc/resolv.conf into /run, is followed to its target. The process's own root holds these; on
// a kernel that makes none, Landlock grants them.
constexpr const char* readable[] = {
    "/usr", "/etc/resolv.conf", "/etc/hosts", "/etc/nsswitch.conf", "/etc/host.conf",
    "/etc/gai.conf", "/etc/services", "/etc/protocols", "/etc/localtime", "/etc/ld.so.cache",
    "/etc/ssl/certs", "/etc/ssl/openssl.cnf", "/etc/pki/tls/certs", "/dev/null", "/dev/urandom",
    "/dev/random",
    // glibc counts processors here.
    "/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible"};
// Where libraries are loaded from when name lookup loads NSS modules; with merged /usr, links.
constexpr const char* libraries[] = {"/lib", "/lib64", "/lib32", "/libx32"};

// --- Privilege ----------------------------------------------------------------------------

// Root, as the window may be run, gives way to "nobody": a namespace's root owns nothing outside.
void leaveRoot() {
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    getresuid(&real, &effective, &saved);
    if (real != 0 && effective != 0 && saved != 0) return;
    constexpr uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0) fail("cannot leave root's groups", errno);
    if (setresgid(nobody, nobody, nobody) != 0) fail("cannot leave root's group", errno);
    if (setresuid(nobody, nobody, nobody) != 0) fail("cannot leave root", errno);
}

// Empties every capability set, for good where the process may.
void dropCapabilities() {
    for (int capability = 0; capability <= 63; ++capability) {
        if (prctl(PR_CAPBSET_READ, capability, 0, 0, 0) != 1) continue;
        // Only a process with CAP_SETPCAP may shrink the bounding set; one without any
        // capability (an unprivileged user without a namespace) can gain none anyway.
        if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EPERM)
            fail("cannot drop a capability from the bounding set", errno);
    }
    prctl(PR_SET_SECUREBITS,
          SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
              SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
              SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED,
          0, 0, 0);
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        fail("cannot clear the ambient capabilities", errno);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> none{};
    if (syscall(SYS_capset, &header, none.data()) != 0) fail("cannot drop its capabilities", errno);
}

// The tasks (threads) of the real user `uid`, which its process limit counts; nothing where
// /proc cannot tell.
std::optional<rlim_t> tasksOf(uid_t uid) {
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return std::nullopt;
    rlim_t tasks = 0;
    while (const dirent* entry = readdir(proc.get())) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::FILE* status =
            std::fopen(("/proc/" + std::string(entry->d_name) + "/status").c_str(), "re");
        if (status == nullptr) continue;  // ended meanwhile
        std::array<char, 256> line{};
        unsigned long real = 0;
        unsigned long threads = 0;
        bool ours = false;
        while (std::fgets(line.data(), line.size(), status) != nullptr) {
            if (std::sscanf(line.data(), "Uid: %lu", &real) == 1) ours = real == uid;
            if (std::sscanf(line.data(), "Threads: %lu", &threads) == 1 && ours) tasks += threads;
        }
        std::fclose(status);
    }
    return tasks;
}

void limit(int resource, rlim_t most) {
    const rlimit bound{most, most};
    if (setrlimit(resource, &bound) != 0) fail("cannot set a resource limit", errno);
}

// --- Its own root -------------------------------------------------------------------------

bool write(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// The flags that a mount made in a user namespace must keep from the one it binds.
unsigned long lockedFlags(const char* path) {
    struct statvfs status {};
    if (statvfs(path, &status) != 0) return 0;
    unsigned long flags = 0;
    if ((status.f_flag & ST_NOSUID) != 0) flags |= MS_NOSUID;
    if ((status.f_flag & ST_NODEV) != 0) flags |= MS_NODEV;
    if ((status.f_flag & ST_NOEXEC) != 0) flags |= MS_NOEXEC;
    if ((status.f_flag & ST_NOATIME) != 0) flags |= MS_NOATIME;
    if ((status.f_flag & ST_NODIRATIME) != 0) flags |= MS_NODIRATIME;
    if ((status.f_flag & ST_RELATIME) != 0) flags |= MS_RELATIME;
    return flags;
}

// Makes the folders of `path` below `root`.
bool makeParents(const std::string& root, const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = root + path.substr(0, slash);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Shows `path` read-only at the same place below `root`. A link stays a link, and shows its
// target too: resolv.conf often leads into /run.
bool show(const std::string& root, const std::filesystem::path& path, int depth = 0) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return true;  // not on this system
    const std::string target = root + path.string();
    if (depth > 8 || !makeParents(root, path.string())) return false;
    if (S_ISLNK(status.st_mode)) {
        std::error_code error;
        const std::filesystem::path to = std::filesystem::read_symlink(path, error);
        if (error || (symlink(to.c_str(), target.c_str()) != 0 && errno != EEXIST)) return false;
        const std::filesystem::path into =
            (to.is_absolute() ? to : path.parent_path() / to).lexically_normal();
        if (lstat((root + into.string()).c_str(), &status) == 0) return true;  // shown already
        return show(root, into, depth + 1);
    }
    if (S_ISDIR(status.st_mode)) {
        if (mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return false;
    } else {
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        close(fd);
    }
    if (mount(path.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
    return mount(nullptr, target.c_str(), nullptr,
                 MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | lockedFlags(target.c_str()),
                 nullptr) == 0;
}

// A user, mount and IPC namespace of its own whose root holds only what is readable, as the
// sandboxes of browsers make. False where the kernel or its policy refuses one; the other layers
// then still hold.
bool enterOwnRoot() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWUTS) != 0) return false;
    // The machine's name is not the attempt's business.
    constexpr std::string_view name = "localhost";
    sethostname(name.data(), name.size());
    // Changing user made the process undumpable, which makes its /proc entries root's.
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (!write("/proc/self/setgroups", "deny") ||
        !write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;

    // /tmp is a folder on every system; its tmpfs here is seen by this process only.
    const std::string root = "/tmp";
    if (mount("mirrodane", root.c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "size=64k,mode=0755") != 0)
        return false;
    for (const char* path : readable)
        if (!show(root, path)) return false;
    for (const char* path : libraries)
        if (!show(root, path)) return false;

    if (chdir(root.c_str()) != 0 || syscall(SYS_pivot_root, ".", ".") != 0 ||
        umount2(".", MNT_DETACH) != 0 || chdir("/") != 0)
        return false;
    return mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NOEXEC,
                 nullptr) == 0;
}

// --- Landlock -----------------------------------------------------------------------------

// What Debian 12's kernel headers (6.1, Landlock ABI 2) do not have yet.
namespace landlock {

constexpr std::uint64_t fsAbi1 = (std::uint64_t{1} << 13) - 1;            // execute up to make_sym
constexpr std::uint64_t fsRefer = std::uint64_t{1} << 13;                 // ABI 2
constexpr std::uint64_t fsTruncate = std::uint64_t{1} << 14;              // ABI 3
constexpr std::uint64_t fsIoctlDev = std::uint64_t{1} << 15;              // ABI 5
constexpr std::uint64_t netBindTcp = std::uint64_t{1} << 0;               // ABI 4
constexpr std::uint64_t scopeAbstractUnixSocket = std::uint64_t{1} << 0;  // ABI 6
constexpr std::uint64_t scopeSignal = std::uint64_t{1} << 1;              // ABI 6

constexpr std::uint64_t read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t readFile = LANDLOCK_ACCESS_FS_READ_FILE;

// struct landlock_ruleset_attr as of ABI 6; older kernels are given the part they know.
struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};

int createRuleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags) {
    return static_cast<int>(syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

void allow(int ruleset, const char* path, std::uint64_t handled) {
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return;  // not on this system
    struct stat status {};
    landlock_path_beneath_attr rule{};
    rule.allowed_access =
        (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) ? read : readFile) & handled;
    rule.parent_fd = fd;
    const long added =
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    const int error = errno;
    close(fd);
    if (added != 0) fail(std::string("Landlock refuses a rule for ") + path, error);
}

// Reading the listed files only: nothing executed, written, made or bound.
void restrict(int abi) {
    RulesetAttr attr{fsAbi1, 0, 0};
    std::size_t size = sizeof attr.handledAccessFs;
    if (abi >= 2) attr.handledAccessFs |= fsRefer;
    if (abi >= 3) attr.handledAccessFs |= fsTruncate;
    if (abi >= 4) {
        // Connecting stays open: a link may name any port. Binding is never needed.
        attr.handledAccessNet = netBindTcp;
        size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= 5) attr.handledAccessFs |= fsIoctlDev;
    if (abi >= 6) {
        attr.scoped = scopeAbstractUnixSocket | scopeSignal;
        size = sizeof attr;
    }
    // ABI 7 adds only the choice of what is logged; the default logs every denial.

    const int ruleset = createRuleset(&attr, size, 0);
    if (ruleset < 0) fail("Landlock refuses the rule set", errno);
    for (const char* path : readable) allow(ruleset, path, attr.handledAccessFs);
    for (const char* path : libraries) allow(ruleset, path, attr.handledAccessFs);
    const long restricted = syscall(SYS_landlock_restrict_self, ruleset, 0);
    const int error = errno;
    close(ruleset);
    if (restricted != 0) fail("Landlock refuses to restrict the process", error);
}

}  // namespace landlock

// --- The system call filter ----------------------------------------------------------------

using Filter = std::unique_ptr<void, void (*)(scmp_filter_ctx)>;

// Where (argument & mask) == value, in the 32 bits that the kernel reads of an int argument.
scmp_arg_cmp bits(unsigned argument, std::uint64_t mask, std::uint64_t value) {
    return scmp_arg_cmp{argument, SCMP_CMP_MASKED_EQ, mask & 0xFFFFFFFF, value};
}
scmp_arg_cmp is(unsigned argument, std::uint64_t value) {
    return bits(argument, 0xFFFFFFFF, value);
}

class Rules {
public:
    explicit Rules(bool trap)
        : filter_(seccomp_init(trap ? SCMP_ACT_TRAP : SCMP_ACT_ERRNO(ENOSYS)), seccomp_release) {
        if (!filter_) fail("seccomp cannot make a filter", ENOMEM);
    }

    // Allows `name` where all of `conditions` hold. A name this libseccomp or this architecture
    // does not know is skipped: nothing calls it here.
    void allow(const char* name, std::initializer_list<scmp_arg_cmp> conditions = {}) {
        add(name, SCMP_ACT_ALLOW, conditions);
    }
    // Refuses with `error` where all of `conditions` hold, before any allowing rule.
    void refuse(const char* name, int error, std::initializer_list<scmp_arg_cmp> conditions) {
        add(name, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)), conditions);
    }

    void load() {
        if (const int loaded = seccomp_load(filter_.get()); loaded != 0)
            fail("seccomp cannot load the filter", -loaded);
    }

private:
    void add(const char* name, std::uint32_t action,
             std::initializer_list<scmp_arg_cmp> conditions) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call == __NR_SCMP_ERROR) return;
        const int added =
            seccomp_rule_add_array(filter_.get(), action, call,
                                   static_cast<unsigned>(conditions.size()), conditions.begin());
        if (added != 0) fail(std::string("seccomp refuses a rule for ") + name, -added);
    }

    Filter filter_;
};

// The thread flags of glibc's pthread_create, the only clone an attempt makes (libcurl resolves
// names in a thread).
constexpr std::uint64_t threadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                      CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS |
                                      CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;

void filterSystemCalls(bool trap) {
    Rules rules(trap);

    // What any program does with its memory, threads, time and signals, and reading what it has
    // opened. Derived from what attempts call (libcurl with its resolver thread, OpenSSL,
    // nghttp2, zlib, brotli, glibc's name lookup, the page reader and the channel).
    for (const char* name : {"read",
                             "readv",
                             "pread64",
                             "write",
                             "writev",
                             "close",
                             "lseek",
                             "fstat",
                             "newfstatat",
                             "stat",
                             "lstat",
                             "statx",
                             "access",
                             "faccessat",
                             "faccessat2",
                             "mmap",
                             "munmap",
                             "mremap",
                             "mprotect",
                             "madvise",
                             "brk",
                             "rt_sigaction",
                             "rt_sigprocmask",
                             "rt_sigreturn",
                             "sigaltstack",
                             "futex",
                             "set_robust_list",
                             "rseq",
                             "set_tid_address",
                             "exit",
                             "exit_group",
                             "getpid",
                             "gettid",
                             "getppid",
                             "getuid",
                             "geteuid",
                             "getgid",
                             "getegid",
                             "getresuid",
                             "getresgid",
                             "clock_gettime",
                             "clock_getres",
                             "gettimeofday",
                             "time",
                             "nanosleep",
                             "clock_nanosleep",
                             "poll",
                             "ppoll",
                             "select",
                             "pselect6",
                             "epoll_create1",
                             "epoll_ctl",
                             "epoll_wait",
                             "epoll_pwait",
                             "eventfd2",
                             "getrandom",
                             "uname",
                             "sysinfo",
                             "getrlimit",
                             "sched_yield",
                             "restart_syscall",
                             "connect",
                             "getsockname",
                             "getpeername",
                             "getsockopt",
                             "shutdown"})
        rules.allow(name);

    // Internet sockets, TCP and UDP only: no raw or packet socket, no MPTCP, which binds past
    // Landlock; no Unix socket, which reaches the desktop's buses and the display; no netlink,
    // which lists the machine's sockets and devices (glibc's lookup does without it).
    for (const int family : {AF_INET, AF_INET6}) {
        for (const auto& [type, protocol] :
             {std::pair{SOCK_STREAM, IPPROTO_TCP}, std::pair{SOCK_DGRAM, IPPROTO_UDP}}) {
            const std::uint64_t typeMask = ~std::uint64_t{SOCK_NONBLOCK | SOCK_CLOEXEC};
            for (const int chosen : {0, static_cast<int>(protocol)})
                rules.allow("socket", {is(0, static_cast<unsigned>(family)),
                                       bits(1, typeMask, static_cast<unsigned>(type)),
                                       is(2, static_cast<unsigned>(chosen))});
        }
    }
    // glibc's lookup asks the name service cache daemon and the routing tables first, and does
    // without them when the family is missing, as in a container.
    for (const int family : {AF_UNIX, AF_NETLINK})
        rules.refuse("socket", EAFNOSUPPORT, {is(0, static_cast<unsigned>(family))});
    // libcurl wakes itself through a socket pair, which reaches nothing outside.
    rules.allow("socketpair", {is(0, AF_UNIX),
                               bits(1, ~std::uint64_t{SOCK_CLOEXEC | SOCK_NONBLOCK}, SOCK_STREAM)});
    // Sending on connected sockets only: a datagram to an address of its choosing would make it
    // a server on an unbound port. No urgent data.
    rules.allow("sendto", {bits(3, MSG_OOB, 0), scmp_arg_cmp{4, SCMP_CMP_EQ, 0, 0}});
    rules.allow("recvfrom", {bits(3, MSG_OOB, 0)});
    // glibc's lookup sends both queries at once on its connected socket.
    rules.allow("sendmmsg", {bits(3, MSG_OOB, 0)});
    rules.allow("recvmmsg", {bits(3, MSG_OOB, 0)});
    // The options libcurl and glibc's lookup set, and nothing that needs privilege or changes
    // what a socket reaches.
    using Option = std::pair<int, int>;
    for (const auto& [level, option] :
         {Option{SOL_SOCKET, SO_KEEPALIVE}, Option{SOL_SOCKET, SO_RCVBUF},
          Option{SOL_SOCKET, SO_SNDBUF}, Option{IPPROTO_TCP, TCP_NODELAY},
          Option{IPPROTO_TCP, TCP_KEEPIDLE}, Option{IPPROTO_TCP, TCP_KEEPINTVL},
          Option{IPPROTO_TCP, TCP_KEEPCNT}, Option{IPPROTO_IP, IP_RECVERR},
          Option{IPPROTO_IPV6, IPV6_RECVERR}, Option{IPPROTO_IPV6, IPV6_V6ONLY}})
        rules.allow("setsockopt",
                    {is(1, static_cast<unsigned>(level)), is(2, static_cast<unsigned>(option))});

    // Threads, not processes: a process of its own would outlive the attempt.
    rules.allow("clone", {scmp_arg_cmp{0, SCMP_CMP_EQ, threadFlags, 0}});
    // glibc falls back to clone on ENOSYS; the filter cannot read clone3's arguments.

    // Files opened to be read, never written, made or truncated.
    constexpr std::uint64_t writing = O_ACCMODE | O_CREAT | O_TRUNC;
    rules.allow("open", {bits(1, writing, O_RDONLY)});
    rules.allow("openat", {bits(2, writing, O_RDONLY)});
    using Mode = std::pair<std::uint64_t, std::uint64_t>;  // mask, value
    for (const auto& [call, flags] : {std::pair{"open", 1u}, std::pair{"openat", 2u}})
        for (const auto& [mask, value] : {Mode{O_ACCMODE, O_WRONLY}, Mode{O_ACCMODE, O_RDWR},
                                          Mode{O_CREAT, O_CREAT}, Mode{O_TRUNC, O_TRUNC}})
            rules.refuse(call, EPERM, {bits(flags, mask, value)});

    rules.allow("pipe2", {bits(1, ~std::uint64_t{O_CLOEXEC | O_NONBLOCK}, 0)});
    for (const int command : {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD_CLOEXEC})
        rules.allow("fcntl", {is(1, static_cast<unsigned>(command))});
    for (const unsigned long request : {FIONREAD, FIONBIO}) rules.allow("ioctl", {is(1, request)});
    // Thread names only; the parent-death signal and dumpability stay as confine() left them.
    for (const int option : {PR_GET_NAME, PR_SET_NAME, PR_GET_DUMPABLE})
        rules.allow("prctl", {is(0, static_cast<unsigned>(option))});

    // Signals to itself only (abort() raises SIGABRT); glibc names the process by its pid.
    const auto self = static_cast<std::uint64_t>(getpid());
    rules.allow("kill", {is(0, self)});
    rules.allow("tgkill", {is(0, self)});
    // Its own limits and processors only, which glibc names as 0.
    rules.allow("prlimit64", {is(0, 0)});
    rules.allow("sched_getaffinity", {is(0, 0)});

#ifdef MIRRODANE_ATTEMPT_NO_LEAK_CHECK
    // The sanitizers read their own mappings and the process's threads when they report.
    for (const char* name : {"readlink", "readlinkat", "getdents64", "sched_getaffinity"})
        rules.allow(name);
#endif
    rules.load();
}

// In the trap mode of the tests: the report names the call that is not on the allow-list.
void reportUnlisted(int, siginfo_t* info, void*) {
    std::array<char, 96> text{};
    const int length = std::snprintf(text.data(), text.size(),
                                     "system call %d is not on the allow-list", info->si_syscall);
    const std::string report =
        encodeFailure({FailureKind::error, helperOperation,
                       std::string(text.data(), static_cast<std::size_t>(std::max(length, 0)))});
    (void)!::write(channelDescriptor, report.data(), report.size());
    _exit(6);
}

// The address space mapped now, from /proc before it is gone.
std::size_t mappedBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) return 0;
    unsigned long pages = 0;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    return read ? pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

int landlockAbi() {
    const int abi = landlock::createRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? abi : 0;
}

Confined confine(const Layers& layers) {
    Confined confined;
    confined.programBytes = mappedBytes();
    const pid_t parent = getppid();

    leaveRoot();
    confined.ownRoot = layers.ownRoot && enterOwnRoot();

    limit(RLIMIT_CORE, 0);
    limit(RLIMIT_FSIZE, 0);
    limit(RLIMIT_LOCKS, 0);
    limit(RLIMIT_MEMLOCK, 0);
    limit(RLIMIT_MSGQUEUE, 0);
    limit(RLIMIT_RTPRIO, 0);
    limit(RLIMIT_NICE, 0);
    limit(RLIMIT_NOFILE, 32);
    // Threads are counted per user and namespace: in its own, this bounds the attempt's alone;
    // outside one, it counts all the user's tasks, so those running now are added.
    if (confined.ownRoot) {
        limit(RLIMIT_NPROC, 32);
    } else if (const std::optional<rlim_t> tasks = tasksOf(getuid())) {
        limit(RLIMIT_NPROC, *tasks + 32);
    }

    dropCapabilities();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no_new_privs", errno);

    if (layers.landlock) {
        confined.landlockAbi = landlockAbi();
        if (layers.landlockAbi > 0)
            confined.landlockAbi = std::min(confined.landlockAbi, layers.landlockAbi);
        if (confined.landlockAbi > 0) landlock::restrict(confined.landlockAbi);
    }

    if (layers.failWithoutFileLayer && !confined.ownRoot && confined.landlockAbi == 0)
        throw resolve::Error(helperOperation,
                             "cannot confine the attempt: this kernel offers neither a namespace "
                             "of its own nor Landlock, which keep it from the user's files");

    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) fail("no core dump", errno);
    // Changing user cleared the parent-death signal: set it last, then see that the parent
    // did not die before it was set.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail("the parent-death signal", errno);
    if (getppid() != parent) _exit(5);

    if (layers.trapUnlisted) {
        struct sigaction action {};
        action.sa_sigaction = reportUnlisted;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSYS, &action, nullptr);
    }
    if (layers.filter) filterSystemCalls(layers.trapUnlisted);
    confined.filter = layers.filter;
    return confined;
}

void bound(const Confined& confined, const resolve::FetchOptions& options) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(options.totalTimeout).count() + 5;
    // SIGXCPU at the soft limit, SIGKILL a second later.
    const rlimit time{static_cast<rlim_t>(seconds), static_cast<rlim_t>(seconds + 1)};
    if (setrlimit(RLIMIT_CPU, &time) != 0) fail("cannot set a resource limit", errno);
#ifndef MIRRODANE_ATTEMPT_NO_LEAK_CHECK
    // The program, the page's room with its decoders' and reader's own, the threads' stacks and
    // one more heap for the resolver thread.
    rlimit stack{};
    getrlimit(RLIMIT_STACK, &stack);
    const std::size_t stackBytes =
        stack.rlim_cur == RLIM_INFINITY ? std::size_t{8} << 20 : stack.rlim_cur;
    const std::size_t page = options.maxPageBytes;
    const std::size_t most =
        confined.programBytes + page + page / 4 + 32 * stackBytes + (std::size_t{64} << 20);
    limit(RLIMIT_AS, most);
#else
    (void)confined;
#endif
}

}  // namespace attempt
