#pragma once

#include <cstddef>
#include <string_view>

#include "resolve/types.h"

namespace resolve {

// The longest cookie that is sent. A browser keeps a site's cookies to a few kB, and servers
// commonly refuse request header fields past 8 to 16 kB.
inline constexpr std::size_t maxCookieBytes = 16 * 1024;

// GETs `url` with the service's browser-like request profile, follows redirects, and returns
// the final response's body, whatever its status, decoded as UTF-8 with invalid bytes turned
// into U+FFFD. The cookie goes only to hosts of the site of `options.cookieHost`, on any port,
// and never from https down to plain http; a request elsewhere goes without it. Throws
// resolve::Error; neither the cookie nor anything of it is in a message, and whatever a message
// quotes from outside is made printable.
WatchPage fetchWatchPage(std::string_view url, std::string_view cookie,
                         const FetchOptions& options = {});

// What the first fetch in a process would set up for all that follow (the HTTP client, its TLS
// library and the system's trusted certificates, read once for every fetch that follows), done
// ahead: for a process that confines itself before it fetches. Throws resolve::Error as
// fetchWatchPage does.
void prepareFetch();

}  // namespace resolve
