/*
 * Runs a recording forward proxy: run accepts clients and starts a thread per connection in serve.
 * serve tells SOCKS5 from HTTP by the first byte, records each request through record and notes
 * client bytes through note. It then connects upstream through connectTo and hands both sockets to
 * relay. Every blocking wait also watches the stop eventfd, so the destructor's write ends the
 * accept loop and every relay before it joins the threads.
 */
#include "recording_proxy.h"

#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace fake {
namespace {

// Loops because send may take only part; MSG_NOSIGNAL makes a closed peer give an error here
// instead of raising SIGPIPE.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads exactly `size` bytes, or fewer when the peer or the proxy stops.
std::string readExactly(int fd, int stopEvent, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t have = 0;
    while (have < size && readableBeforeStop(fd, stopEvent)) {
        const ssize_t n = recv(fd, bytes.data() + have, size - have, 0);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    // The string is sized up front and trimmed to what arrived, so a short read returns fewer
    // bytes and never padding.
    bytes.resize(have);
    return bytes;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// "host:port" into its parts; the port is 0 when there is none.
std::pair<std::string, int> hostAndPort(std::string_view authority, int defaultPort) {
    const std::size_t colon = authority.rfind(':');
    // A ']' after the last colon means a bracketed IPv6 literal without a port: "[::1]" keeps
    // defaultPort, while "[::1]:443" splits into "[::1]" and 443.
    if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos)
        return {std::string(authority), defaultPort};
    return {std::string(authority.substr(0, colon)),
            std::stoi(std::string(authority.substr(colon + 1)))};
}

}  // namespace

RecordingProxy::RecordingProxy(Names names) : names_(std::move(names)) {
    const LoopbackListener listener = listenOnLoopback("recording proxy");
    listener_ = listener.socket;
    port_ = listener.port;
    stopEvent_ = eventfd(0, EFD_CLOEXEC);
    if (stopEvent_ < 0) {
        close(listener_);
        throw std::runtime_error("recording proxy: cannot make its stop event");
    }
    thread_ = std::thread([this] { run(); });
}

RecordingProxy::~RecordingProxy() {
    const std::uint64_t one = 1;
    (void)!write(stopEvent_, &one, sizeof one);
    thread_.join();
    for (std::thread& connection : connections_) connection.join();
    close(listener_);
    close(stopEvent_);
}

std::string RecordingProxy::url(std::string_view scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordingProxy::Asked> RecordingProxy::asked() const {
    const std::lock_guard lock(mutex_);
    return asked_;
}

std::string RecordingProxy::received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}

void RecordingProxy::record(Asked asked) {
    const std::lock_guard lock(mutex_);
    asked_.push_back(std::move(asked));
}

void RecordingProxy::note(std::string_view bytes) {
    const std::lock_guard lock(mutex_);
    received_ += bytes;
}

void RecordingProxy::run() {
    while (readableBeforeStop(listener_, stopEvent_)) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Each client thread is kept in connections_, which only this thread touches until the
        // destructor joins them after this loop ends.
        if (client >= 0) connections_.emplace_back([this, client] { serve(client); });
    }
}

int RecordingProxy::connectTo(const std::string& host, int port) const {
    const auto named = names_.find(host);
    // A name in names_ maps to its address; anything else must already be dotted IPv4, or
    // inet_pton fails and -1 is returned.
    const std::string address = named != names_.end() ? named->second : host;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return -1;
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server >= 0 && connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return server;
    if (server >= 0) close(server);
    return -1;
}

void RecordingProxy::relay(int client, int server) {
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
    std::array<char, 16384> buffer;
    for (;;) {
        if (poll(fds, 3, -1) < 0) continue;
        if (fds[2].revents != 0) return;
        for (int from = 0; from < 2; ++from) {
            if (fds[from].revents == 0) continue;
            const ssize_t n = recv(fds[from].fd, buffer.data(), buffer.size(), 0);
            // A zero or failed read from either side ends the whole relay, and the caller closes
            // both sockets.
            if (n <= 0) return;
            const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
            // Only bytes from the client are noted, so received() holds tunnelled traffic but no
            // replies.
            if (from == 0) note(bytes);
            if (!sendAll(fds[1 - from].fd, bytes)) return;
        }
    }
}

void RecordingProxy::serve(int client) {
    const std::string first = readExactly(client, stopEvent_, 1);
    // SOCKS5 opens with version byte 5; anything else is taken as the first byte of an HTTP
    // request head.
    if (first == "\x05") {
        // SOCKS5 without authentication: the greeting, then one CONNECT request.
        std::string got = first + readExactly(client, stopEvent_, 1);
        // The second greeting byte counts the offered methods, which are read and ignored; the
        // reply always picks method 0.
        if (got.size() == 2)
            got += readExactly(client, stopEvent_, static_cast<unsigned char>(got[1]));
        sendAll(client, std::string("\x05\x00", 2));
        std::string request = readExactly(client, stopEvent_, 4);
        std::string host;
        // The fourth request byte is the address type: 1 is four IPv4 bytes, made dotted text, and
        // 3 is a length byte then a name. Any other type leaves host empty, so no upstream is
        // tried.
        if (request.size() == 4 && request[3] == '\x01') {
            const std::string bytes = readExactly(client, stopEvent_, 4);
            request += bytes;
            char text[INET_ADDRSTRLEN] = "";
            if (bytes.size() == 4) inet_ntop(AF_INET, bytes.data(), text, sizeof text);
            host = text;
        } else if (request.size() == 4 && request[3] == '\x03') {
            const std::string length = readExactly(client, stopEvent_, 1);
            if (length.size() == 1)
                host = readExactly(client, stopEvent_, static_cast<unsigned char>(length[0]));
            request += length + host;
        }
        const std::string port = readExactly(client, stopEvent_, 2);
        note(got + request + port);
        // The port arrives big-endian: bytes 0x01 0xBB give 443; a short read leaves 0.
        const int portNumber = port.size() == 2 ? static_cast<unsigned char>(port[0]) << 8 |
                                                      static_cast<unsigned char>(port[1])
                                                : 0;
        record({"SOCKS5", host + ":" + std::to_string(portNumber), ""});
        const int server = host.empty() ? -1 : connectTo(host, portNumber);
        // Succeeded, or "host unreachable"; the bound address is not used by clients.
        sendAll(client, std::string(server >= 0 ? "\x05\x00" : "\x05\x04", 2) +
                            std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
        if (server >= 0) {
            relay(client, server);
            close(server);
        }
        close(client);
        return;
    }

    std::string head = first;
    std::array<char, 4096> buffer;
    while (head.find("\r\n\r\n") == std::string::npos && readableBeforeStop(client, stopEvent_)) {
        const ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        head.append(buffer.data(), static_cast<std::size_t>(n));
    }
    note(head);
    const std::size_t headEnd = head.find("\r\n\r\n");
    const std::size_t lineEnd = head.find("\r\n");
    const std::size_t space = head.find(' ');
    const std::size_t space2 = head.find(' ', space + 1);
    // Input without a complete head, or whose request line lacks two spaces, is dropped without a
    // reply.
    if (headEnd == std::string::npos || space2 == std::string::npos || space2 > lineEnd) {
        close(client);
        return;
    }
    // Bytes after the head, such as a body or an early TLS hello, are kept to be sent ahead of the
    // relay.
    const std::string rest = head.substr(headEnd + 4);
    head.resize(headEnd + 4);
    const std::string method = head.substr(0, space);
    const std::string target = head.substr(space + 1, space2 - space - 1);
    record({method, target, head});

    int server = -1;
    std::string forward;
    // CONNECT defaults to port 443 and answers 200 before relaying; forward stays empty, so the
    // client's head is not passed on.
    if (method == "CONNECT") {
        const auto [host, port] = hostAndPort(target, 443);
        server = connectTo(host, port);
        if (server >= 0) sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    } else if (target.starts_with("http://")) {
        const std::size_t pathStart = std::min(target.find('/', 7), target.size());
        const auto [host, port] = hostAndPort(target.substr(7, pathStart - 7), 80);
        server = connectTo(host, port);
        const std::string path = pathStart < target.size() ? target.substr(pathStart) : "/";
        // The request line is rebuilt in origin form, keeping the version and its line ending from
        // the original.
        forward = method + " " + path + head.substr(space2, lineEnd - space2 + 2);
        for (std::size_t at = lineEnd + 2; at < headEnd;) {
            const std::size_t end = head.find("\r\n", at);
            const std::string_view line = std::string_view(head).substr(at, end - at);
            // Both hop-by-hop fields are dropped, compared without case, so the only Connection
            // field the origin sees is the appended close.
            if (!startsWithIgnoringCase(line, "connection:") &&
                !startsWithIgnoringCase(line, "proxy-connection:"))
                forward += std::string(line) + "\r\n";
            at = end + 2;
        }
        forward += "Connection: close\r\n\r\n";
    }
    if (server < 0) {
        sendAll(client,
                "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        close(client);
        return;
    }
    if (sendAll(server, forward + rest)) relay(client, server);
    close(server);
    close(client);
}

}  // namespace fake
