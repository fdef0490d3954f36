#include "fake_service.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "test_pki.h"

namespace fake {
namespace {

// Whether an Accept-Encoding field's value offers br (named, and not with q=0).
bool offersBrotli(std::string_view accepted) {
    for (std::size_t from = 0; from <= accepted.size();) {
        const std::size_t comma = std::min(accepted.find(',', from), accepted.size());
        std::string coding(accepted.substr(from, comma - from));
        from = comma + 1;
        std::erase_if(coding, [](char c) { return c == ' ' || c == '\t'; });
        const std::size_t semicolon = std::min(coding.find(';'), coding.size());
        if (coding.compare(0, semicolon, "br") != 0) continue;
        const std::string weight = coding.substr(semicolon);
        return !weight.starts_with(";q=") || std::strtod(weight.c_str() + 3, nullptr) > 0;
    }
    return false;
}

}  // namespace

std::string SeenRequest::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

FakeService::FakeService(std::string address, const Identity* tls) {
    if (tls != nullptr)
        server_ = std::make_unique<httplib::SSLServer>(tls->certificate.get(), tls->key.get());
    else
        server_ = std::make_unique<httplib::Server>();
    if (!server_->is_valid()) throw std::runtime_error("fake service: cannot set up the server");
    // The head and the body go out in separate writes: with Nagle's algorithm the body's last
    // short segment waits for the client's delayed acknowledgement of the head, some 40 ms that
    // would make every small page's figure the service's. Accepted sockets inherit the option.
    server_->set_tcp_nodelay(true);

    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Reply reply{404, "no page here", "text/plain", {}};
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back({request.path, request.headers});
            if (const auto it = replies_.find(request.path); it != replies_.end())
                reply = it->second;
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        if (!reply.brotliBody.empty() &&
            offersBrotli(request.get_header_value("Accept-Encoding"))) {
            response.set_header("Content-Encoding", "br");
            // A type that cpp-httplib does not compress again.
            response.set_content(reply.brotliBody, "application/octet-stream");
        } else {
            response.set_content(reply.body, reply.contentType);
        }
    });

    const int port = server_->bind_to_any_port(address);
    if (port <= 0) throw std::runtime_error("fake service: cannot bind to " + address);
    origin_ = std::string(tls != nullptr ? "https" : "http") + "://" + address + ":" +
              std::to_string(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing to a server whose loop has not started yet, so wait for the loop.
    for (int waited = 0; !server_->is_running(); ++waited) {
        if (waited == 5000) std::terminate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeService::~FakeService() {
    server_->stop();
    thread_.join();
}

void FakeService::serve(const std::string& path, Reply reply) {
    const std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::string FakeService::url(std::string_view path) const { return origin_ + std::string(path); }

std::vector<SeenRequest> FakeService::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace fake
