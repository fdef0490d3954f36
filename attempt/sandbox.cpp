#include "attempt/sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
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
constexpr std::uint64_t execute = LANDLOCK_ACCESS_FS_EXECUTE;
// The rights that a rule on a file, not a folder, may hold.
constexpr std::uint64_t fileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                     LANDLOCK_ACCESS_FS_READ_FILE | fsTruncate | fsIoctlDev;

// struct landlock_ruleset_attr as of ABI 6; older kernels are given the part they know.
struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};

int createRuleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags) {
    return static_cast<int>(syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

// What a lookup, TLS and the libraries read. A link among them, such as /etc/resolv.conf into
// /run, grants its target, as opening it follows the link.
constexpr const char* readable[] = {
    "/usr", "/etc", "/etc/resolv.conf", "/etc/hosts", "/etc/nsswitch.conf", "/etc/host.conf",
    "/etc/gai.conf", "/etc/services", "/etc/localtime", "/etc/ld.so.cache", "/etc/ssl",
    "/etc/ssl/certs", "/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/openssl.cnf", "/etc/pki",
    "/etc/ca-certificates", "/dev/null", "/dev/urandom", "/dev/random",
    // glibc counts processors here; the process's own entry, for the sanitizers' reports.
    "/sys/devices/system/cpu", "/proc/self"};
// Name lookup loads NSS modules when it runs.
constexpr const char* libraries[] = {"/usr/lib",    "/usr/lib64", "/usr/lib32",
                                     "/usr/libx32", "/lib",       "/lib64",
                                     "/lib32",      "/libx32",    "/usr/local/lib"};

void allow(int ruleset, const char* path, std::uint64_t rights, std::uint64_t handled) {
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return;  // not on this system
    struct stat status {};
    if (fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode)) rights &= fileRights;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights & handled;
    rule.parent_fd = fd;
    const long added =
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    const int error = errno;
    close(fd);
    if (added != 0) fail(std::string("Landlock refuses a rule for ") + path, error);
}

void restrictFiles(int abi) {
    RulesetAttr attr{fsAbi1, 0, 0};
    std::size_t size = sizeof attr.handledAccessFs;
    if (abi >= 2) attr.handledAccessFs |= fsRefer;
    if (abi >= 3) attr.handledAccessFs |= fsTruncate;
    if (abi >= 4) {
        // Connecting stays open: a link may name any port. Listening is never needed.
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
    for (const char* path : readable) allow(ruleset, path, read, attr.handledAccessFs);
    for (const char* path : libraries) allow(ruleset, path, read | execute, attr.handledAccessFs);
    const long restricted = syscall(SYS_landlock_restrict_self, ruleset, 0);
    const int error = errno;
    close(ruleset);
    if (restricted != 0) fail("Landlock refuses to restrict the process", error);
}

}  // namespace landlock

using Filter = std::unique_ptr<void, void (*)(scmp_filter_ctx)>;

// Refuses the system call `name` with `error` where all of `conditions` hold.
void refuse(const Filter& filter, const char* name, int error = EPERM,
            std::initializer_list<scmp_arg_cmp> conditions = {}) {
    const int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) return;  // unknown to this libseccomp
    const int added =
        seccomp_rule_add_array(filter.get(), SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)),
                               call, static_cast<unsigned>(conditions.size()), conditions.begin());
    if (added != 0) fail(std::string("seccomp refuses a rule for ") + name, -added);
}

// Where (argument & mask) == value, in the 32 bits that the kernel reads of an int argument.
scmp_arg_cmp bits(unsigned argument, std::uint64_t mask, std::uint64_t value) {
    return scmp_arg_cmp{argument, SCMP_CMP_MASKED_EQ, mask, value};
}

void filterSystemCalls() {
    const Filter filter(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
    if (!filter) fail("seccomp cannot make a filter", ENOMEM);

    for (const char* name :
         {// new programs
          "execve", "execveat",
          // other processes
          "ptrace", "process_vm_readv", "process_vm_writev", "process_madvise", "kcmp",
          "pidfd_getfd", "perf_event_open", "tkill", "pidfd_send_signal",
          // the system
          "mount", "umount2", "pivot_root", "chroot", "move_mount", "open_tree", "fsopen",
          "fsconfig", "fsmount", "fspick", "mount_setattr", "unshare", "setns", "init_module",
          "finit_module", "delete_module", "kexec_load", "kexec_file_load", "reboot", "swapon",
          "swapoff", "acct", "quotactl", "quotactl_fd", "settimeofday", "clock_settime",
          "clock_adjtime", "adjtimex", "sethostname", "setdomainname", "iopl", "ioperm", "syslog",
          "vhangup", "lookup_dcookie", "uselib", "bpf", "userfaultfd", "fanotify_init", "keyctl",
          "add_key", "request_key", "name_to_handle_at", "open_by_handle_at",
          // users
          "setuid", "setgid", "setreuid", "setregid", "setresuid", "setresgid", "setfsuid",
          "setfsgid", "setgroups", "capset",
          // files: nothing is made, removed, renamed or changed
          "creat", "unlink", "unlinkat", "rename", "renameat", "renameat2", "mkdir", "mkdirat",
          "rmdir", "link", "linkat", "symlink", "symlinkat", "mknod", "mknodat", "chmod", "fchmod",
          "fchmodat", "chown", "fchown", "lchown", "fchownat", "truncate", "utime", "utimes",
          "utimensat", "futimesat", "setxattr", "lsetxattr", "fsetxattr", "removexattr",
          "lremovexattr", "fremovexattr",
          // its ring runs system calls that no filter sees
          "io_uring_setup", "io_uring_enter", "io_uring_register",
          // a process of its own would outlive the attempt, as the window ends only this one
          "fork", "vfork",
          // listen() binds a port of its own choosing, which Landlock does not see
          "listen",
          // System V and POSIX IPC reach the user's other programs: the display shares windows'
          // pixels in System V segments
          "shmget", "shmat", "shmctl", "shmdt", "semget", "semop", "semtimedop", "semctl", "msgget",
          "msgsnd", "msgrcv", "msgctl", "mq_open", "mq_unlink", "mq_timedsend", "mq_timedreceive",
          "mq_notify", "mq_getsetattr",
          // names of files that others make, which Landlock does not hide
          "inotify_init", "inotify_init1", "inotify_add_watch",
          // another process's priority, which the kernel lets the same user change
          "setpriority", "ioprio_set"})
        refuse(filter, name);

    // Callers fall back to the calls below on ENOSYS; the filter cannot read their arguments.
    refuse(filter, "clone3", ENOSYS);
    refuse(filter, "openat2", ENOSYS);

    // No file opened for writing.
    for (const auto& [call, flags] : {std::pair{"open", 1u}, std::pair{"openat", 2u}}) {
        refuse(filter, call, EPERM, {bits(flags, O_ACCMODE, O_WRONLY)});
        refuse(filter, call, EPERM, {bits(flags, O_ACCMODE, O_RDWR)});
        refuse(filter, call, EPERM, {bits(flags, O_CREAT, O_CREAT)});
        refuse(filter, call, EPERM, {bits(flags, O_TRUNC, O_TRUNC)});
    }
    for (const std::uint64_t space : {CLONE_NEWNS, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET,
                                      CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWCGROUP})
        refuse(filter, "clone", EPERM, {bits(0, space, space)});
    // Threads only (libcurl's resolver runs in one).
    refuse(filter, "clone", EPERM, {bits(0, CLONE_THREAD, 0)});

    // Internet sockets and routing queries (glibc asks which addresses the host has). A Unix
    // socket could reach the desktop's buses, the display or an agent; socket pairs, which
    // libcurl uses within the process, reach nothing else.
    constexpr int families = 46;  // AF_MAX of Linux 6.1
    for (int family = 0; family < families; ++family)
        if (family != AF_INET && family != AF_INET6 && family != AF_NETLINK)
            refuse(filter, "socket", EPERM, {bits(0, 0xFFFFFFFF, static_cast<unsigned>(family))});
    refuse(filter, "socket", EPERM, {scmp_arg_cmp{0, SCMP_CMP_GE, families, 0}});
    for (const int type : {SOCK_DGRAM, SOCK_SEQPACKET, SOCK_RAW})
        refuse(filter, "socketpair", EPERM, {bits(1, 0xF, static_cast<unsigned>(type))});

    // Typing into a terminal.
    refuse(filter, "ioctl", EPERM, {bits(1, 0xFFFFFFFF, TIOCSTI)});
    refuse(filter, "ioctl", EPERM, {bits(1, 0xFFFFFFFF, TIOCLINUX)});

    // Signals go to this process only.
    const auto self = static_cast<std::uint64_t>(getpid());
    for (const char* call : {"kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
        refuse(filter, call, EPERM, {scmp_arg_cmp{0, SCMP_CMP_NE, self, 0}});

    // Another process of the same user, the window among them, is changed without ptrace's
    // rights: a raised core limit and a processor time limit make the window dump core, the
    // cookie in it. The C library names this process as 0.
    for (const char* call : {"prlimit64", "sched_setaffinity", "sched_setscheduler",
                             "sched_setparam", "sched_setattr"})
        refuse(filter, call, EPERM, {scmp_arg_cmp{0, SCMP_CMP_NE, 0, 0}});
    // SIGIO's owner, which F_SETSIG makes any signal: SIGKILL to the window, which Landlock scopes
    // only from ABI 6.
    for (const int command : {F_SETOWN, F_SETOWN_EX})
        refuse(filter, "fcntl", EPERM, {bits(1, 0xFFFFFFFF, static_cast<unsigned>(command))});
    for (const unsigned long request : {FIOSETOWN, SIOCSPGRP})
        refuse(filter, "ioctl", EPERM, {bits(1, 0xFFFFFFFF, request)});

    // Dumping would write its memory, the cookie in it, to disk.
    refuse(filter, "prctl", EPERM, {bits(0, 0xFFFFFFFF, PR_SET_DUMPABLE)});

    if (const int loaded = seccomp_load(filter.get()); loaded != 0)
        fail("seccomp cannot load the filter", -loaded);
}

}  // namespace

int landlockAbi() {
    const int abi = landlock::createRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? abi : 0;
}

int confine() {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no_new_privs", errno);
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) fail("no core dump", errno);
    const int abi = landlockAbi();
    if (abi > 0) landlock::restrictFiles(abi);
    filterSystemCalls();
    return abi;
}

}  // namespace attempt
