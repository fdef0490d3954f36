#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fake {

// A forward proxy on 127.0.0.1 that records what it is asked and passes it on: HTTP requests in
// absolute form, CONNECT tunnels, and SOCKS5 connections. It looks up no name: a name it is asked
// for must be one of `names`, each standing for a loopback address; an address is taken as it
// is. Each connection is served on its own thread, and a request in absolute form is sent on
// with "Connection: close", so that one connection carries one request.
class RecordingProxy {
public:
    struct Asked {
        std::string kind;    // "GET" (or another method), "CONNECT" or "SOCKS5"
        std::string target;  // the absolute URL, or "host:port" as the client named it
        std::string head;    // the request head as it arrived; empty for SOCKS5
    };

    using Names = std::map<std::string, std::string>;  // a name, and the address it stands for

    explicit RecordingProxy(Names names = {});
    RecordingProxy(const RecordingProxy&) = delete;
    RecordingProxy& operator=(const RecordingProxy&) = delete;
    ~RecordingProxy();

    // The proxy's URL with `scheme`: "http", "socks5h" and so on.
    std::string url(std::string_view scheme) const;
    std::vector<Asked> asked() const;
    // Every byte that clients sent, tunnels included.
    std::string received() const;

private:
    void run();
    void serve(int client);
    // A connected socket to `host`:`port`, or -1.
    int connectTo(const std::string& host, int port) const;
    // Passes bytes both ways until either side closes.
    void relay(int client, int server);
    void record(Asked asked);
    void note(std::string_view bytes);

    std::map<std::string, std::string> names_;
    int listener_ = -1;
    int stopEvent_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Asked> asked_;
    std::string received_;
    std::vector<std::thread> connections_;
    std::thread thread_;
};

}  // namespace fake
