// Proxies from the environment, as curl reads them. libcurl reads the variables at each request,
// so each case sets them for its own fetches only.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_service.h"
#include "recording_proxy.h"
#include "resolve/fetch.h"
#include "test_pki.h"

namespace {

using fake::FakeService;
using fake::RecordingProxy;

// Every fetch sends this cookie value. Later checks search the proxy's received bytes and each
// request head for it, so it must not occur in them by chance.
const std::string secretCookie = "sessionid=5ecret0c00k1e";

// The proxy variables as a case sets them; the others are unset while it lasts.
class ProxyEnvironment {
public:
    // For each listed name, any current value is saved first. The name is then set from `values`,
    // or unset when `values` lacks it, so a variable the case does not name cannot steer it. Keys
    // in `values` outside the list are ignored.
    explicit ProxyEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name : names) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
            const auto it = values.find(name);
            if (it != values.end())
                setenv(name, it->second.c_str(), 1);
            else
                unsetenv(name);
        }
    }
    // Copying is deleted so that the saved values are restored once, by the one object that took
    // them.
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
    // Each listed name goes back to its state before construction. A name that was set, even to an
    // empty string, is set again; any other name is unset.
    ~ProxyEnvironment() {
        for (const char* name : names) {
            const auto it = saved_.find(name);
            if (it != saved_.end())
                setenv(name, it->second.c_str(), 1);
            else
                unsetenv(name);
        }
    }

private:
    // The lower- and upper-case spellings are both listed because curl reads them differently: the
    // cases expect `HTTP_PROXY` to be ignored and `HTTPS_PROXY` to be heeded.
    static constexpr const char* names[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                            "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                            "no_proxy",    "NO_PROXY"};
    // Holds only the names that had a value at construction; this is what tells the destructor to
    // set rather than unset.
    std::map<std::string, std::string> saved_;
};

std::string portOf(const FakeService& service) {
    const std::string origin = service.url("");
    return origin.substr(origin.rfind(':') + 1);
}

// Which proxy variables are heeded, and what the proxy is asked for each.
TEST(Proxy, IsTakenFromTheEnvironmentAsCurlTakesIt) {
    const fake::TestPki pki;
    FakeService plain;
    FakeService secure("127.0.0.1", &pki.loopback);
    plain.serve("/page", {200, "plain page", "text/html", {}});
    secure.serve("/page", {200, "secure page", "text/html", {}});
    // The proxy itself maps "video.test" to loopback. A request on that name can only succeed
    // through a proxy that does the lookup, which is the socks5h case.
    RecordingProxy proxy(RecordingProxy::Names{{"video.test", "127.0.0.1"}});
    const std::string http = proxy.url("http");
    // The same recording proxy answers as an HTTP proxy and as a SOCKS5 proxy that resolves names,
    // so every case records into one shared list.
    const std::string socks = proxy.url("socks5h");
    const std::string named = "http://video.test:" + portOf(plain) + "/page";
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        std::string link;
        std::optional<RecordingProxy::Asked> asked;  // none: the request goes direct
    } cases[] = {
        {"http_proxy, an http link",
         {{"http_proxy", http}},
         plain.url("/page"),
         RecordingProxy::Asked{"GET", plain.url("/page"), ""}},
        {"HTTP_PROXY, which curl leaves alone as a CGI program gets it from a request",
         {{"HTTP_PROXY", http}},
         plain.url("/page"),
         std::nullopt},
        {"http_proxy, an https link", {{"http_proxy", http}}, secure.url("/page"), std::nullopt},
        {"https_proxy, an https link",
         {{"https_proxy", http}},
         secure.url("/page"),
         RecordingProxy::Asked{"CONNECT", "127.0.0.1:" + portOf(secure), ""}},
        {"HTTPS_PROXY, an https link",
         {{"HTTPS_PROXY", http}},
         secure.url("/page"),
         RecordingProxy::Asked{"CONNECT", "127.0.0.1:" + portOf(secure), ""}},
        {"all_proxy socks5h: the proxy looks up the name",
         {{"all_proxy", socks}},
         named,
         RecordingProxy::Asked{"SOCKS5", "video.test:" + portOf(plain), ""}},
        {"ALL_PROXY socks5h, an https link",
         {{"ALL_PROXY", socks}},
         secure.url("/page"),
         RecordingProxy::Asked{"SOCKS5", "127.0.0.1:" + portOf(secure), ""}},
        {"no_proxy naming the host",
         {{"http_proxy", http}, {"no_proxy", "example.test,127.0.0.1"}},
         plain.url("/page"),
         std::nullopt},
        {"NO_PROXY naming the host's domain",
         {{"all_proxy", socks}, {"NO_PROXY", "localhost"}},
         "http://www.site.localhost:" + portOf(plain) + "/page",
         std::nullopt},
        {"no_proxy naming another host",
         {{"http_proxy", http}, {"no_proxy", "127.0.0.2,localhost"}},
         plain.url("/page"),
         RecordingProxy::Asked{"GET", plain.url("/page"), ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The proxy is shared by all cases, so each case counts only the records added after this
        // point.
        const std::size_t askedBefore = proxy.asked().size();
        std::string text;
        {
            // The environment is set only in this inner scope, so it is restored before the checks
            // run and before the next case builds its own.
            const ProxyEnvironment environment(c.environment);
            text = resolve::fetchWatchPage(c.link, secretCookie,
                                           {.trustedCertificates = pki.authorityPem})
                       .text;
        }
        // The body shows which service answered, whether the request went through the proxy or
        // direct. The link's scheme decides which text is expected.
        EXPECT_EQ(text, c.link.starts_with("https") ? "secure page" : "plain page");
        const auto asked = proxy.asked();
        // With no expected record, the check is that the proxy saw nothing new, meaning the
        // request went direct.
        if (!c.asked) {
            EXPECT_EQ(asked.size(), askedBefore);
            continue;
        }
        // This is an ASSERT because the next lines read `asked.back()`, which must be this case's
        // one request.
        ASSERT_EQ(asked.size(), askedBefore + 1);
        EXPECT_EQ(asked.back().kind, c.asked->kind);
        // An absolute URL is the link as read and checked, the same text through a proxy.
        EXPECT_EQ(asked.back().target, c.asked->target);
    }
}

// A tunnel carries the request, so the proxy sees neither the cookie nor the request profile.
TEST(Proxy, SeesNothingOfAnHttpsRequestButItsHost) {
    const fake::TestPki pki;
    FakeService secure("127.0.0.1", &pki.loopback);
    secure.serve("/page", {200, "secure page", "text/html", {}});
    RecordingProxy proxy;
    {
        // Only `https_proxy` is set, so the fetch opens a CONNECT tunnel. `cookieHost` names the
        // loopback address so the cookie really is sent, which lets the last check find it inside
        // the tunnel.
        const ProxyEnvironment environment({{"https_proxy", proxy.url("http")}});
        EXPECT_EQ(resolve::fetchWatchPage(
                      secure.url("/page"), secretCookie,
                      {.trustedCertificates = pki.authorityPem, .cookieHost = "127.0.0.1"})
                      .text,
                  "secure page");
    }
    const auto asked = proxy.asked();
    // Exactly one record is expected: the tunnel request, with nothing sent to the proxy
    // afterwards.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, "CONNECT");
    // None of these strings may occur anywhere in the raw bytes the proxy received: part of the
    // cookie value, three header names and the path. The CONNECT line carries only host and port.
    for (const char* hidden : {"5ecret", "cookie", "referer", "authority", "/page"})
        EXPECT_EQ(proxy.received().find(hidden), std::string::npos) << hidden;
    // The service behind the tunnel got the single request with the cookie intact, so the cookie
    // was sent and not simply dropped.
    const auto seen = secure.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("cookie"), secretCookie);
}

// The cookie's site by the service's own names, which the proxy looks up: through a proxy as
// without one, only the site's hosts get the cookie.
TEST(Proxy, LeavesTheCookieToTheServicesSite) {
    FakeService service;
    // Every listed name resolves to loopback at the proxy, so requests on any of these hosts reach
    // the one service. That includes the lookalike names and the default service host.
    RecordingProxy proxy(RecordingProxy::Names{{std::string(resolve::serviceHost), "127.0.0.1"},
                                               {"www.ixigua.com", "127.0.0.1"},
                                               {"v.ixigua.com", "127.0.0.1"},
                                               {"www.ixigua.com.evil.test", "127.0.0.1"},
                                               {"ixigua.com.cn", "127.0.0.1"}});
    // Builds a link on the service's port under the given host name; the service answers by path,
    // whatever the name.
    auto on = [&](const std::string& host, const std::string& path) {
        return "http://" + host + ":" + portOf(service) + path;
    };
    struct Step {
        std::string host;
        bool cookie;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;                // each but the last redirects to the next
        std::optional<std::string> cookieHost;  // none: the default, the build's service host
    } cases[] = {
        {"the build's service host", {{std::string(resolve::serviceHost), true}}, std::nullopt},
        {"the service host", {{"www.ixigua.com", true}}, "www.ixigua.com"},
        {"a host under its domain", {{"v.ixigua.com", true}}, "www.ixigua.com"},
        {"a lookalike", {{"www.ixigua.com.evil.test", false}}, "www.ixigua.com"},
        {"a lookalike public suffix", {{"ixigua.com.cn", false}}, "www.ixigua.com"},
        {"a redirect out of the site",
         {{"www.ixigua.com", true}, {"www.ixigua.com.evil.test", false}},
         "www.ixigua.com"},
        {"a redirect into the site",
         {{"www.ixigua.com.evil.test", false}, {"v.ixigua.com", true}},
         "www.ixigua.com"},
    };
    // The counter runs across cases, so every link gets its own path on the shared service. The
    // first five cases use "/1" to "/5", the redirect cases "/6", "/7" and "/8", "/9".
    int path = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> links;
        for (const Step& step : c.steps)
            links.push_back(on(step.host, "/" + std::to_string(++path)));
        // Each link is served at its path, the text from its last '/'. Every step but the last
        // answers 302 with a Location of the next link, and the last answers 200 "end".
        for (std::size_t i = 0; i < links.size(); ++i)
            service.serve(links[i].substr(links[i].rfind('/')),
                          i + 1 < links.size()
                              ? fake::Reply{302, "", "text/html", {{"Location", links[i + 1]}}}
                              : fake::Reply{200, "end", "text/html", {}});
        resolve::FetchOptions options;
        // An unset `cookieHost` leaves the FetchOptions default in place, which the first case
        // expects to be the build's service host.
        if (c.cookieHost) options.cookieHost = *c.cookieHost;
        const std::size_t askedBefore = proxy.asked().size();
        {
            // With `http_proxy`, each hop, redirects included, reaches the proxy as a plain
            // request whose head the proxy can read.
            const ProxyEnvironment environment({{"http_proxy", proxy.url("http")}});
            EXPECT_EQ(resolve::fetchWatchPage(links[0], secretCookie, options).text, "end");
        }
        const auto asked = proxy.asked();
        // One record is expected per step, so each redirect was followed through the proxy and
        // none went direct.
        ASSERT_EQ(asked.size(), askedBefore + c.steps.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const std::string& head = asked[askedBefore + i].head;
            EXPECT_EQ(asked[askedBefore + i].target, links[i]);
            // The cookie counts as sent only as a whole header line, the lower-case name between
            // CRLFs. It must appear on the steps marked true and nowhere else.
            EXPECT_EQ(head.find("\r\ncookie: " + secretCookie + "\r\n") != std::string::npos,
                      c.steps[i].cookie)
                << c.steps[i].host;
        }
    }
}

}  // namespace
