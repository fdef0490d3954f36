#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace resolve {

// Limits and trust for one fetch. The window always uses the defaults.
struct FetchOptions {
    // Name lookup, TCP and TLS handshakes together must finish within this time.
    std::chrono::milliseconds connectTimeout{15'000};
    // A transfer that receives nothing for this long fails.
    std::chrono::seconds stallTimeout{30};
    long maxRedirects = 10;
    // PEM certificates to trust instead of the system's store; empty means the system's store.
    std::string trustedCertificates;
};

// The link as it will be requested, checked and written as a browser sends it: an absolute http
// or https URL, tabs and line breaks removed, spaces, quotes, angle brackets and non-ASCII text
// in the path and query percent-encoded, the fragment dropped. Throws resolve::Error for anything
// that is not an absolute http or https URL.
std::string requestLink(std::string_view url);

// GETs `url` with the service's browser-like request profile and `cookie` as the cookie field,
// follows redirects, and returns the body of the final response whatever its status, decoded as
// UTF-8 with invalid bytes turned into U+FFFD. Throws resolve::Error; the cookie never appears in
// its message.
std::string fetchWatchPage(std::string_view url, std::string_view cookie,
                           const FetchOptions& options = {});

}  // namespace resolve
