#pragma once

// The confinement of an attempt's process, which reads what a server on the Internet sends.

namespace attempt {

// The Landlock ABI version the kernel offers; 0 where it has none.
int landlockAbi();

// Confines the calling process and all it starts, for good. Call it while the process has one
// thread (Landlock confines only the calling thread's descendants). After it:
// - files: read what name lookup, TLS and the libraries need (/usr, /etc, the files that links
//   in /etc lead to, a few devices, the process's own /proc entry), execute nothing but
//   libraries, write, create, remove or rename nothing; no TCP port may be bound; no abstract
//   Unix socket outside the process may be reached and no process outside signalled
//   (Landlock, as far as the kernel's ABI goes; without Landlock the rest still holds);
// - system calls (seccomp, EPERM): no new programs, no debugging or reading other processes,
//   no mounts, namespaces, kernel modules, keys, BPF, changes of user, signals to other
//   processes, Unix sockets but socket pairs, terminal input, and no file opened for writing,
//   made, removed, renamed or changed in its attributes;
// - no new privileges, and no core dump, which would hold the cookie.
// Returns the Landlock ABI in force. Throws resolve::Error where what every kernel that runs
// this program offers fails.
int confine();

}  // namespace attempt
