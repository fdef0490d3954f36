#pragma once

// The confinement of an attempt's process, which reads what a server on the Internet sends. It
// names what the process may do; everything else fails.

#include <cstddef>

#include "resolve/types.h"

namespace attempt {

// The Landlock ABI version the kernel offers; 0 where it has none.
int landlockAbi();

// The layers that confine(). Every attempt gets all of them; tests turn single layers off to show
// that each one holds by itself.
struct Layers {
    // A user, mount and IPC namespace of its own, whose root holds only what it reads.
    bool ownRoot = true;
    bool landlock = true;
    // The highest Landlock ABI used, to act as an older kernel; 0 for what this kernel offers.
    int landlockAbi = 0;
    bool filter = true;
    // Without its own root and without Landlock, the filter alone would let it read every file
    // its user may: no attempt runs so. Tests of the filter alone turn this off.
    bool failWithoutFileLayer = true;
    // A system call off the allow-list ends the process with a report naming it, instead of
    // failing with ENOSYS: for the test that every call an attempt makes is listed.
    bool trapUnlisted = false;
};

// What confine() put in place.
struct Confined {
    bool ownRoot = false;  // false where the kernel lets no unprivileged process make namespaces
    int landlockAbi = 0;   // 0 where Landlock is off or absent
    bool filter = false;
    // The address space the program took before it read any request.
    std::size_t programBytes = 0;
};

// Confines the calling process and all it starts, for good. Call it while the process has one
// thread and before it reads anything from outside. After it:
// - privilege: not root (root gives way to "nobody"), no capability in any set, no new
//   privileges, not dumpable, and killed when its parent dies, which it cannot change;
// - files: where the kernel allows, its root is a fresh read-only one holding /usr, the few
//   files of /etc that name lookup and TLS read, /dev/null, /dev/urandom and the processor
//   count, so nothing else is there even by name; Landlock allows reading those only, and
//   executing, writing, binding a TCP port, reaching an abstract Unix socket or signalling a
//   process outside nothing (as far as the kernel's ABI goes);
// - system calls (seccomp): only those an attempt makes, several only with the arguments it uses
//   (Internet sockets, threads, read-only opens, signals to itself); anything else fails with
//   ENOSYS, or EPERM for a write;
// - resources: no core, no file written, at most 32 descriptors and 32 threads.
// Where the kernel makes neither a namespace nor a Landlock domain, nothing would keep the user's
// files from it: confine() then fails.
// Throws resolve::Error where what every kernel that runs this program offers fails.
Confined confine(const Layers& layers = {});

// Bounds the process's address space and processor time to what an attempt with `options` may
// need, so that the kernel ends one that goes beyond them. Sanitizer builds, which reserve vast
// address space, keep only the time bound.
void bound(const Confined& confined, const resolve::FetchOptions& options);

}  // namespace attempt
