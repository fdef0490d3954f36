#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace fake {

class RawServer;

// One accepted connection of a RawServer.
class RawConnection {
public:
    RawConnection(RawServer& server, int socket) : server_(server), socket_(socket) {}

    // Reads up to the blank line that ends the request head and returns what arrived.
    std::string readRequest();
    // False once the peer is gone.
    bool send(std::string_view bytes);
    // Waits; false when the server stops first.
    bool pause(std::chrono::milliseconds time);
    // Keeps the connection open and silent until the server stops.
    void holdUntilStopped();

private:
    bool waitReadable();

    RawServer& server_;
    int socket_;
};

// A TCP server on 127.0.0.1 that plays a script on each connection, for what a well-behaved HTTP
// server will not do: show the request bytes exactly, stall, or cut a body short. Connections
// are served one after another.
class RawServer {
public:
    using Script = std::function<void(RawConnection&)>;

    explicit RawServer(Script script);
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;
    ~RawServer();

    // Scripts that read the request and send `response` as it stands, then: close;
    static Script answer(std::string response);
    // keep the connection open and silent;
    static Script answerThenHold(std::string response);
    // send `piece` every `interval` until the client is gone.
    static Script drip(std::string response, std::string piece, std::chrono::milliseconds interval);

    // `path` starts with "/".
    std::string url(std::string_view path) const;
    int connections() const { return connections_; }
    // The head of the last request that a script read.
    std::string lastRequest() const;

private:
    friend class RawConnection;
    void run();

    Script script_;
    int listener_ = -1;
    int stopEvent_ = -1;  // readable once the server stops
    int port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::string lastRequest_;
    std::thread thread_;
};

}  // namespace fake
