#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#ifndef MIRRODANE_SERVICE_HOST
#error "MIRRODANE_SERVICE_HOST must name the video service's web host"
#endif

namespace resolve {

// The video service's web host, a build setting: every request names it in its authority and
// referer fields, and by default the user's cookie goes to its site.
inline constexpr std::string_view serviceHost = MIRRODANE_SERVICE_HOST;

// Limits, trust and the cookie's site for one fetch: plain values, so that they can be passed to
// another process. The window always uses the defaults; tests make the limits small and name
// their own loopback host.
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
    std::string trustedCertificates{};
    // The host whose site (see siteOf) receives the user's cookie; no other host gets it.
    std::string cookieHost{serviceHost};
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
// into U+FFFD. The cookie goes only to hosts of the site of `options.cookieHost`, on any port,
// and never from https down to plain http; a request elsewhere goes without it. Throws
// resolve::Error; neither the cookie nor anything of it is in a message, and whatever a message
// quotes from outside is made printable.
WatchPage fetchWatchPage(std::string_view url, std::string_view cookie,
                         const FetchOptions& options = {});

}  // namespace resolve
