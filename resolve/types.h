#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#ifndef MIRRODANE_SERVICE_HOST
#error "MIRRODANE_SERVICE_HOST must name the video service's web host"
#endif

// The values that pass between the steps of an attempt, here so that each step's header, and the
// ones below it, include nothing of the steps that use them.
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

// The part of a watch page's hydration data that the stream walk reads: the members along the
// path to the stream lists, and of each stream its definition and main_url. Everything else is
// dropped while parsing; a dropped container on the path stays as an empty one of its kind.
using HydratedData = rapidjson::Document;

}  // namespace resolve
