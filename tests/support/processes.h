#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace fake {

// The processes whose parent is this one, ended and unreaped ones included.
std::vector<pid_t> childProcesses();

// Whether the process has confined itself: it runs under a seccomp filter (/proc/PID/status).
bool confined(pid_t pid);

// The wait status of `orphan`, a process this one has adopted as a subreaper, once it ends
// within `limit`; nothing if it runs on, in which case it is killed and reaped.
std::optional<int> endOfOrphan(pid_t orphan, std::chrono::milliseconds limit);

// How many descriptors this process holds open.
std::size_t openDescriptors();

}  // namespace fake
