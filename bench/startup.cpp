// Times the start-up of the window beside a bare Qt window of the same size, in turns on the same
// X display: from exec to the program's window being mapped, and the resident memory of the
// process once it has drawn. Run under an X server of its own (./dev startup, README.md):
//   startup_bench [--rounds N] [--settle MS] PROGRAM... ANCHOR
// Each program is set against the anchor, the last one named.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double mapSeconds;
    double cpuSeconds;  // spent by the process's threads until the window was mapped
    double residentMiB;
};

struct Display {
    xcb_connection_t* connection;
    xcb_window_t root;
    xcb_atom_t pidAtom;
};

Display openDisplay() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        throw std::runtime_error("cannot open the X display; run under xvfb-run");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // Without a window manager a top-level window is a child of the root: its mapping is reported
    // to whoever watches the root's substructure.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    const char name[] = "_NET_WM_PID";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name),
                              nullptr),
        &std::free);
    xcb_flush(connection);
    return {connection, screen->root, atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE}};
}

pid_t windowPid(const Display& display, xcb_window_t window) {
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(display.connection,
                               xcb_get_property(display.connection, 0, window, display.pidAtom,
                                                XCB_ATOM_CARDINAL, 0, 1),
                               nullptr),
        &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) return -1;
    return static_cast<pid_t>(*static_cast<const uint32_t*>(xcb_get_property_value(reply.get())));
}

// Waits for a window of `pid` to be mapped; false if none is within `limit`.
bool waitForMap(const Display& display, pid_t pid, Clock::time_point limit) {
    pollfd fd{xcb_get_file_descriptor(display.connection), POLLIN, 0};
    while (Clock::now() < limit) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(display.connection)) {
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t window =
                mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
            std::free(event);
            if (mapped && windowPid(display, window) == pid) return true;
        }
        if (xcb_connection_has_error(display.connection)) return false;
        poll(&fd, 1, 50);
    }
    return false;
}

// The run time of each thread, in nanoseconds, is the first figure of its schedstat.
double cpuSeconds(pid_t pid) {
    double total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds) total += nanoseconds / 1e9;
    }
    return total;
}

double residentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024;
    return 0;
}

Sample run(const Display& display, const std::string& program, std::chrono::milliseconds settle) {
    // Mappings of earlier windows still queued are not this run's.
    while (xcb_generic_event_t* event = xcb_poll_for_event(display.connection)) std::free(event);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("cannot start " + program);
    const bool mapped = waitForMap(display, pid, start + std::chrono::seconds(20));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds(pid);
    std::this_thread::sleep_for(settle);
    const double resident = residentMiB(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (!mapped) throw std::runtime_error(program + " mapped no window within 20 s");
    return {seconds, cpu, resident};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<double> field(const std::vector<Sample>& samples, double Sample::*member) {
    std::vector<double> values;
    for (const Sample& s : samples) values.push_back(s.*member);
    return values;
}

void report(const char* label, const std::string& program, const std::vector<Sample>& samples) {
    const std::vector<double> times = field(samples, &Sample::mapSeconds);
    std::printf("%-7s %8.1f ms %8.1f ms %8.1f ms %8.1f ms %8.1f MiB  %s\n", label,
                median(times) * 1000, *std::min_element(times.begin(), times.end()) * 1000,
                *std::max_element(times.begin(), times.end()) * 1000,
                median(field(samples, &Sample::cpuSeconds)) * 1000,
                median(field(samples, &Sample::residentMiB)), program.c_str());
}

}  // namespace

int main(int argc, char* argv[]) try {
    int rounds = 15;
    std::chrono::milliseconds settle(500);
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--settle" && i + 1 < argc)
            settle = std::chrono::milliseconds(std::atoi(argv[++i]));
        else
            programs.push_back(arg);
    }
    if (programs.size() < 2 || rounds < 1) {
        std::fprintf(stderr, "usage: %s [--rounds N] [--settle MS] PROGRAM... ANCHOR\n", argv[0]);
        return 2;
    }
    const Display display = openDisplay();
    // One start of each first, so that all find their libraries in the page cache.
    for (const std::string& program : programs) run(display, program, settle);
    const std::size_t count = programs.size();
    std::vector<std::vector<Sample>> samples(count);
    for (int round = 0; round < rounds; ++round)
        for (std::size_t p = 0; p < count; ++p) {
            // Each round starts with the next program, so that none always follows another.
            const std::size_t which = (p + static_cast<std::size_t>(round)) % count;
            samples[which].push_back(run(display, programs[which], settle));
        }

    std::printf(
        "%d starts each, in turns. From exec to the window mapped: wall time (median, min,\n"
        "max) and the CPU time of the process (median); resident memory %d ms later.\n",
        rounds, static_cast<int>(settle.count()));
    std::printf("%-7s %11s %11s %11s %11s %12s\n", "", "wall", "min", "max", "CPU", "resident");
    for (std::size_t p = 0; p + 1 < count; ++p) report("program", programs[p], samples[p]);
    report("anchor", programs.back(), samples.back());
    for (std::size_t p = 0; p + 1 < count; ++p) {
        auto ratio = [&](double Sample::*member) {
            return median(field(samples[p], member)) / median(field(samples.back(), member));
        };
        std::printf("ratio   %8.2f x wall time, %.2f x CPU time, %.2f x resident memory  %s\n",
                    ratio(&Sample::mapSeconds), ratio(&Sample::cpuSeconds),
                    ratio(&Sample::residentMiB), programs[p].c_str());
    }
    xcb_disconnect(display.connection);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "startup_bench: %s\n", e.what());
    return 1;
}
