/*
 * Serves scripted TCP connections one at a time on a background thread: run accepts each client
 * and hands the script a RawConnection. Every read and wait also watches the server's eventfd, so
 * the destructor's write to it unblocks any script and ends the loop. The stock scripts are built
 * by answer, answerThenHold and drip, and each read head is stored under the shared mutex for
 * lastRequest.
 */
#include "raw_server.h"

#include "loopback.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace fake {
bool RawConnection::waitReadable() { return readableBeforeStop(socket_, server_.stopEvent_); }

std::string RawConnection::readRequest() {
    std::string head;
    char buffer[4096];
    // Stops at the blank line, at end of stream or at stop; a head that never completes returns
    // whatever arrived, possibly nothing.
    while (head.find("\r\n\r\n") == std::string::npos && waitReadable()) {
        const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::lock_guard lock(server_.mutex_);
    server_.lastRequest_ = head;
    return head;
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawConnection::pause(std::chrono::milliseconds time) {
    // Polling the stop event alone turns poll into a timed sleep that the stop cuts short; it
    // returns true when the full time passed.
    return readableBeforeStop(server_.stopEvent_, server_.stopEvent_,
                              static_cast<int>(time.count()));
}

void RawConnection::holdUntilStopped() {
    char buffer[4096];
    while (waitReadable())
        if (recv(socket_, buffer, sizeof buffer, 0) <= 0) break;
    // After the peer closes, the connection is still held until stop, so the socket is closed only
    // then.
    readableBeforeStop(server_.stopEvent_, server_.stopEvent_);
}

RawServer::RawServer(Script script) : script_(std::move(script)) {
    const LoopbackListener listener = listenOnLoopback("raw server");
    listener_ = listener.socket;
    port_ = listener.port;
    stopEvent_ = eventfd(0, EFD_CLOEXEC);
    if (stopEvent_ < 0) {
        close(listener_);
        throw std::runtime_error("raw server: cannot make its stop event");
    }
    thread_ = std::thread([this] { run(); });
}

RawServer::~RawServer() {
    const std::uint64_t one = 1;
    (void)!write(stopEvent_, &one, sizeof one);
    thread_.join();
    close(listener_);
    close(stopEvent_);
}

RawServer::Script RawServer::answer(std::string response) {
    return [response = std::move(response)](RawConnection& connection) {
        connection.readRequest();
        connection.send(response);
    };
}

RawServer::Script RawServer::answerThenHold(std::string response) {
    return [response = std::move(response)](RawConnection& connection) {
        connection.readRequest();
        connection.send(response);
        connection.holdUntilStopped();
    };
}

RawServer::Script RawServer::drip(std::string response, std::string piece,
                                  std::chrono::milliseconds interval) {
    return [=](RawConnection& connection) {
        connection.readRequest();
        if (!connection.send(response)) return;
        while (connection.pause(interval) && connection.send(piece)) {
        }
    };
}

std::string RawServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string RawServer::lastRequest() const {
    const std::lock_guard lock(mutex_);
    return lastRequest_;
}

void RawServer::run() {
    while (readableBeforeStop(listener_, stopEvent_)) {
        const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        ++connections_;
        RawConnection connection(*this, socket);
        script_(connection);
        // Shutting down the write side before close ends the stream with a FIN after whatever the
        // script sent.
        shutdown(socket, SHUT_WR);
        close(socket);
    }
}

}  // namespace fake
