#pragma once

#include <string_view>

namespace fake {

// A listening TCP socket on 127.0.0.1 with a port of the kernel's choosing.
struct LoopbackListener {
    int socket;
    int port;
};

// Throws std::runtime_error naming `who` when the socket cannot listen.
LoopbackListener listenOnLoopback(std::string_view who);

// Waits until `fd` is readable, `stopEvent` fires or `timeout` (ms; -1 for none) passes; false
// when the stop came first.
bool readableBeforeStop(int fd, int stopEvent, int timeout = -1);

}  // namespace fake
