#include "resolve/fetch.h"

#include <string>
#include <vector>

#include "resolve/error.h"
#include "resolve/link.h"
#include "resolve/printable.h"
#include "resolve/site.h"
#include "resolve/transfer.h"

namespace resolve {
namespace {

Link linkOf(std::string_view url) {
    try {
        return readLink(url);
    } catch (const LinkError& e) {
        throw Error(operation::fetchWatchPage, e.what());
    }
}

// Only tab, space, visible ASCII and bytes from 0x80 can stand in a header field's value:
// libcurl would send a line break as the end of the field, cut it at a NUL, and a strict server
// refuses the rest.
void checkCookie(std::string_view cookie) {
    if (cookie.size() > maxCookieBytes)
        throw Error(operation::fetchWatchPage,
                    "the cookie is " + std::to_string(cookie.size()) +
                        " bytes long; the most that is sent is " + std::to_string(maxCookieBytes) +
                        ", and a site's cookies in a browser take a few kB");
    for (const char ch : cookie) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            throw Error(operation::fetchWatchPage,
                        "the cookie holds a control character (such as a line break or NUL), "
                        "which a header field cannot carry; copy the cookie again without it");
    }
}

// The site of the host named in the options. The host is the program's own setting, not the
// user's, but it is read as a link's host is, so that it compares with one.
std::string cookieSiteOf(const std::string& host) {
    try {
        const Link link = readLink("http://" + host + "/");
        if (!link.port && link.path() == "/" && !link.query) return siteOf(link.host);
    } catch (const LinkError&) {
    }
    throw Error(operation::fetchWatchPage,
                "the cookie's host, " + printable(host, 100) + ", is no host name");
}

// Whether the user's cookie goes with a request to `target`. A browser sends a cookie set for
// the service's domain to every host of that site, on any port and scheme; and once the attempt
// has been on https, it stays off plain http.
bool cookieGoesTo(const Link& target, const std::string& cookieSite, bool httpsSeen) {
    return siteOf(target.host) == cookieSite && (target.https || !httpsSeen);
}

constexpr std::string_view accept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8,"
    "application/signed-exchange;v=b3";
constexpr std::string_view userAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/73.0.3683.86 Safari/537.36";

std::vector<std::string> requestProfile(const std::string* cookie) {
    const std::string host(serviceHost);
    std::vector<std::string> fields = {
        "authority: " + host,
        "method: GET",
        "path: /7018108021595177510?logTag=d44d94143a6a533430ca",
        "accept: " + std::string(accept),
        "accept-encoding: gzip, deflate, br",
        "accept-language: zh-CN,zh;q=0.9,en-US;q=0.8,en;q=0.7",
        "referer: https://" + host +
            "/home/81277603134/?source=pseries_author&list_entrance=anyVideo",
        "upgrade-insecure-requests: 1",
        "user-agent: " + std::string(userAgent),
    };
    if (cookie != nullptr) {
        // "cookie:" with nothing after it would make libcurl drop the field; "cookie;" sends
        // it empty.
        const bool blank = cookie->find_first_not_of(" \t") == std::string::npos;
        fields.insert(fields.begin() + 6, blank ? "cookie;" : "cookie: " + *cookie);
    }
    return fields;
}

}  // namespace

WatchPage fetchWatchPage(std::string_view url, std::string_view cookieText,
                         const FetchOptions& options) {
    const Link link = linkOf(url);
    checkCookie(cookieText);
    const std::string cookie(cookieText);
    const std::string cookieSite = cookieSiteOf(options.cookieHost);

    detail::Transfer transfer(options);
    Link target = link;
    bool httpsSeen = false;
    for (long redirects = 0;; ++redirects) {
        httpsSeen = httpsSeen || target.https;
        detail::Response response = transfer.get(
            target,
            requestProfile(cookieGoesTo(target, cookieSite, httpsSeen) ? &cookie : nullptr));
        if (!response.location) return {std::move(response.body), response.status};
        if (redirects == options.maxRedirects)
            throw Error(operation::fetchWatchPage, "cannot fetch " + link.brief() +
                                                       ": it redirects more than " +
                                                       std::to_string(options.maxRedirects) +
                                                       " times, the most that is followed");
        try {
            target = readLink(*response.location, &target);
        } catch (const LinkError& e) {
            throw Error(operation::fetchWatchPage,
                        "cannot fetch " + target.brief() +
                            ": its redirect cannot be followed: " + e.what());
        }
    }
}

void prepareFetch() {
    detail::initialiseCurlOnce();
    detail::prepareSystemTrust();
}

}  // namespace resolve
