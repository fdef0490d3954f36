#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fake {

struct Identity;

struct Reply {
    int status = 200;
    std::string body;
    // cpp-httplib compresses text types itself when the client offers a coding; a body that is
    // already encoded goes out under a type it leaves alone.
    std::string contentType = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the body compressed with br, sent in its place to a request that offers br: kept
    // compressed, as a site's servers keep a page, where cpp-httplib would compress it again for
    // each request at brotli's slowest setting, some 10 ms for a page of 2 KB.
    std::string brotliBody{};
};

struct SeenRequest {
    std::string path;
    httplib::Headers headers;  // names compare without regard to case

    std::string header(const std::string& name) const;
    std::size_t count(const std::string& name) const { return headers.count(name); }
};

// A web server on a loopback address and a free port, over HTTP or, given an identity, HTTPS.
// It answers each path with the reply set for it, and every other path with 404.
class FakeService {
public:
    explicit FakeService(std::string address = "127.0.0.1", const Identity* tls = nullptr);
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;
    ~FakeService();

    void serve(const std::string& path, Reply reply);
    // `path` starts with "/".
    std::string url(std::string_view path) const;
    std::vector<SeenRequest> requests() const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::string origin_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<SeenRequest> requests_;
};

}  // namespace fake
