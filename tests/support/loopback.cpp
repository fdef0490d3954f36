/*
 * Opens a loopback listener on a port the kernel picks, and waits on a descriptor while also
 * watching a stop eventfd; the raw server and the recording proxy build their accept and read
 * loops on these two.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace fake {

LoopbackListener listenOnLoopback(std::string_view who) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The value-initialised port stays zero, so bind takes a free one, which getsockname then
    // reads back.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) close(listener);
        throw std::runtime_error(std::string(who) + ": cannot listen on 127.0.0.1");
    }
    return {listener, ntohs(address.sin_port)};
}

bool readableBeforeStop(int fd, int stopEvent, int timeout) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopEvent, POLLIN, 0}};
    while (poll(fds, 2, timeout) < 0) {
    }
    // When both are ready in the same poll, the stop wins; a timeout with neither ready counts as
    // true.
    return (fds[1].revents & POLLIN) == 0;
}

}  // namespace fake
