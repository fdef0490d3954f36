/*
 * Inspects this process through /proc: it finds its children by reading every process's parent
 * field, tells whether a process runs under a seccomp filter, and counts the descriptors it holds
 * open; it also waits, up to a deadline, for an adopted orphan to end.
 */
#include "processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace fake {

std::vector<pid_t> childProcesses() {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // /proc/PID/stat: pid (comm) state ppid ...; comm may hold spaces and parentheses.
        std::ifstream stat(entry.path() / "stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), {});
        const std::size_t close = line.rfind(')');
        // A process that ended during the scan leaves its stat unreadable, an empty line with no
        // ')', and is passed over.
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
            parent == getpid())
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

bool confined(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Seccomp:")) return line.find('2') != std::string::npos;
    return false;
}

std::size_t openDescriptors() {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count - 1;  // the folder's own, open while it is listed
}

}  // namespace fake

namespace fake {

std::optional<int> endOfOrphan(pid_t orphan, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the orphan still runs, so this polls every 10 ms until the
        // deadline.
        if (waitpid(orphan, &status, WNOHANG) == orphan) return status;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Past the deadline the orphan is killed, and a blocking wait reaps it so that no zombie is
    // left behind.
    kill(orphan, SIGKILL);
    waitpid(orphan, &status, 0);
    return std::nullopt;
}

}  // namespace fake
