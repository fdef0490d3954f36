#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace resolve {

// Limits and trust for one fetch. The window always uses the defaults; tests make them small.
struct FetchOptions {
    // Name lookup, TCP and TLS handshakes together, for each request.
    std::chrono::milliseconds connectTimeout{15'000};
    // The whole fetch, redirects included, ends within this time...
    std::chrono::milliseconds totalTimeout{120'000};
    // ...and receives at least `floorBytes` in every `floorWindow`, or it has stalled.
    std::chrono::milliseconds floorWindow{30'000};
    std::size_t floorBytes = 32 * 1024;
    // The largest page that is read, counted after content decoding.
    std::size_t maxPageBytes = std::size_t{256} << 20;
    long maxRedirects = 10;
    // PEM certificates to trust instead of the system's store; empty means the system's store.
    std::string trustedCertificates;
};

// The final response of a fetch.
struct WatchPage {
    std::string text;  // the body, as UTF-8
    long status = 0;   // not judged by the fetch: an error page is still a page
};

// The longest cookie that is sent. A browser keeps a site's cookies to a few kB, and servers
// commonly refuse request header fields past 8 to 16 kB.
inline constexpr std::size_t maxCookieBytes = 16 * 1024;

// The link as it will be requested: read as a browser reads it (see readLink), and read the same
// way by libcurl. Throws resolve::Error for anything that is not an http or https link that
// can be fetched.
std::string requestLink(std::string_view url);

// GETs `url` with the service's browser-like request profile, follows redirects, and returns
// the final response's body, whatever its status, decoded as UTF-8 with invalid bytes turned
// into U+FFFD. The cookie goes only to the link's host, on any port, and never from https down
// to plain http. Throws resolve::Error; neither the cookie nor anything of it is in a message.
WatchPage fetchWatchPage(std::string_view url, std::string_view cookie,
                         const FetchOptions& options = {});

}  // namespace resolve
