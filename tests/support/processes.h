#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace fake {

// The processes whose parent is this one, ended and unreaped ones included.
std::vector<pid_t> childProcesses();

// Whether the process has confined itself: it runs under a seccomp filter (/proc/PID/status).
bool confined(pid_t pid);

// How many descriptors this process holds open.
std::size_t openDescriptors();

}  // namespace fake
