/*
 * Tests fetchWatchPage against loopback servers. FakeService answers each path with a set reply
 * and records the parsed fields of every request, while RawServer sends hand-written bytes and
 * keeps the raw request head. Each test sets up servers, fetches, then checks the returned text
 * and status, the request lines and fields the servers saw, or the resolve::Error message that
 * failureOf catches. Tests that read the system's certificates ahead pair prepareSystemTrust with
 * a ForgetSystemTrust guard, so that the stored certificates do not reach later tests.
 */
#include "resolve/fetch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include "codings.h"
#include "fake_service.h"
#include "raw_server.h"
#include "resolve/error.h"
#include "resolve/printable.h"
#include "resolve/transfer.h"
#include "test_pki.h"

namespace {

using fake::FakeService;
using fake::RawServer;
using resolve::fetchWatchPage;

// cpp-httplib percent-decodes header values, so this cookie has no "%"; the exact bytes are
// checked with a raw capture.
const std::string secretCookie = "sessionid=5ecret0c00k1e; ttwid=1|q";
// Held as a std::string so that profile and the redirect test can join it with other text; every
// request carries it as its authority field, whichever host it goes to.
const std::string serviceHost(resolve::serviceHost);
// The loopback servers' own site, for the tests that check what the cookie's site receives.
const resolve::FetchOptions loopbackSite{.cookieHost = "127.0.0.1"};

// Runs the call and returns the message of the resolve::Error it throws, or "" when it returns
// normally; tests read "" as a fetch that succeeded. Any other exception type passes through and
// fails the test.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const resolve::Error& e) {
        EXPECT_STREQ(e.operation(), "fetchWatchPage");
        return e.what();
    }
    return "";
}

// The header fields of a request head, in order, names as sent.
std::vector<std::pair<std::string, std::string>> fieldsOf(const std::string& head) {
    // Fields are kept in a vector rather than a map, so that order, the case of names and repeated
    // fields all count in a comparison.
    std::vector<std::pair<std::string, std::string>> fields;
    std::istringstream lines(head);
    std::string line;
    // Discarded so that only the fields are collected.
    std::getline(lines, line);  // the request line
    // The blank line that ends the head reads as "\r" once getline drops the "\n".
    while (std::getline(lines, line) && line != "\r") {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        const auto value = line.find_first_not_of(' ', colon + 1);
        fields.emplace_back(line.substr(0, colon),
                            value == std::string::npos ? "" : line.substr(value));
    }
    return fields;
}

// In the order a browser sends them.
std::vector<std::pair<std::string, std::string>> profile(const std::string& cookie) {
    // Serves two checks: SendsExactly compares the whole list in order after prepending Host,
    // while SendsTheProfileOverHttps looks each name up on its own.
    return {
        {"authority", serviceHost},
        {"method", "GET"},
        {"path", "/7018108021595177510?logTag=d44d94143a6a533430ca"},
        {"accept",
         "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/"
         "*;q=0.8,application/signed-exchange;v=b3"},
        {"accept-encoding", "gzip, deflate, br"},
        {"accept-language", "zh-CN,zh;q=0.9,en-US;q=0.8,en;q=0.7"},
        {"cookie", cookie},
        {"referer", "https://" + serviceHost +
                        "/home/81277603134/?source=pseries_author&list_entrance=anyVideo"},
        {"upgrade-insecure-requests", "1"},
        {"user-agent",
         "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/73.0.3683.86 Safari/537.36"},
    };
}

// The Content-Length of 2 ends the page after "ok", so the fetch does not wait for the connection
// to close.
const std::string okResponse = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The fields are compared in the order they arrive, as a browser's request would have them. A
// cookie of white space alone goes as an empty field, as one that is empty does.
TEST(FetchWatchPage, SendsExactlyTheRequestProfileAndTheHostField) {
    // Each row holds the cookie given to the fetch and the cookie field value expected on the
    // wire.
    const struct {
        std::string cookie;
        std::string sent;
    } cases[] = {
        {"sessionid=5ecret; ttwid=1%7Cq", "sessionid=5ecret; ttwid=1%7Cq"},
        {"", ""},
        {" \t ", ""},
    };
    for (const auto& [cookie, sent] : cases) {
        SCOPED_TRACE("cookie \"" + cookie + "\"");
        // A fresh server for each row, so that lastRequest holds only this row's request.
        RawServer server(RawServer::answer(okResponse));
        // The path and the query hold non-ASCII characters and a space, so that the request line
        // shows how they are encoded.
        const std::string url = server.url("/视频 1?q=中");
        EXPECT_EQ(fetchWatchPage(url, cookie, loopbackSite).text, "ok");

        const std::string head = server.lastRequest();
        // Each character goes as its UTF-8 bytes in %XX form, in the query too, and the space as
        // %20.
        EXPECT_EQ(head.substr(0, head.find("\r\n")),
                  "GET /%E8%A7%86%E9%A2%91%201?q=%E4%B8%AD HTTP/1.1");
        auto expected = profile(sent);
        expected.emplace(expected.begin(), "Host", url.substr(7, url.find('/', 7) - 7));
        // Comparing whole vectors also fails on any extra field, a second cookie or a name in
        // another case.
        EXPECT_EQ(fieldsOf(head), expected);
    }
}

TEST(FetchWatchPage, SendsTheProfileOverHttps) {
    const fake::TestPki pki;
    FakeService service("127.0.0.1", &pki.loopback);
    service.serve("/watch", {200, "页面 page", "text/html", {}});
    EXPECT_EQ(fetchWatchPage(service.url("/watch"), secretCookie,
                             {.trustedCertificates = pki.authorityPem, .cookieHost = "127.0.0.1"})
                  .text,
              "页面 page");
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    // Order is not checked here, only that each field arrives exactly once with its value.
    for (const auto& [name, value] : profile(secretCookie)) {
        EXPECT_EQ(seen[0].count(name), 1u) << name;
        EXPECT_EQ(seen[0].header(name), value) << name;
    }
}

TEST(FetchWatchPage, RemovesEveryOfferedContentCoding) {
    // The non-ASCII text and 2000 paragraphs make a body of roughly 35 KB that each coding must
    // restore exactly.
    std::string text = "<script>window._SSR_HYDRATED_DATA={\"标题\":\"西瓜\"}</script>\n";
    for (int i = 0; i < 2000; ++i) text += "<p>段落 " + std::to_string(i) + "</p>";
    // The second deflate row uses fake::deflate(text, true), the form the megabyte test calls bare
    // deflate; both must be read under the same Content-Encoding name.
    const struct {
        const char* coding;
        std::string body;
    } cases[] = {
        {"", text},
        {"gzip", fake::gzip(text)},
        {"deflate", fake::deflate(text)},
        {"deflate", fake::deflate(text, true)},
        {"br", fake::brotli(text)},
        {"identity", text},
    };
    // One service serves every row; each serve call for /page is relied on to replace the reply
    // before.
    FakeService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coding);
        fake::Reply reply{200, c.body, "application/octet-stream", {}};
        // An empty coding sends no Content-Encoding field, while "identity" sends one; both must
        // give the text unchanged.
        if (*c.coding != '\0') reply.headers.emplace_back("Content-Encoding", c.coding);
        service.serve("/page", reply);
        // The type is application/octet-stream, so only Content-Encoding decides how the body is
        // decoded.
        EXPECT_EQ(fetchWatchPage(service.url("/page"), secretCookie).text, text);
    }
}

TEST(FetchWatchPage, ReturnsTheBodyWhateverTheStatus) {
    FakeService service;
    // Error and redirect statuses do not throw; the body and the status come back as they are.
    for (const int status : {200, 302, 404, 500}) {
        // A redirect status without a Location field ends the fetch like any other.
        service.serve("/page", {status, "page " + std::to_string(status), "text/html", {}});
        // The 302 here has no Location, so nothing is followed and its own body is the page.
        const resolve::WatchPage page = fetchWatchPage(service.url("/page"), secretCookie);
        EXPECT_EQ(page.text, "page " + std::to_string(status));
        EXPECT_EQ(page.status, status);
    }
}

// Content-Length 7 counts the three bytes of one character, one lone 0xFF byte and "abc".
TEST(FetchWatchPage, DecodesTheBodyAsUtf8WhateverTheDeclaredCharset) {
    RawServer server(RawServer::answer(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\nContent-Length: 7\r\n\r\n"
        "\xE4\xB8\xAD\xFF"
        "abc"));
    // The gbk charset is ignored: the character stays as sent and the lone byte becomes U+FFFD,
    // whose UTF-8 bytes are EF BF BD.
    EXPECT_EQ(fetchWatchPage(server.url("/"), secretCookie).text,
              "中\xEF\xBF\xBD"
              "abc");
}

// Where each redirect step leads, and whether the cookie goes along, as the servers saw it. The
// cookie's site is 127.0.0.1 unless a row names another; libcurl reads "localhost" and every
// name under it as loopback, which gives a domain and its hosts without a name server. The
// service's own names are fetched in private_network_test.cpp.
TEST(FetchWatchPage, FollowsRedirectsAndSendsTheCookieOnlyToItsSite) {
    const fake::TestPki pki;
    FakeService plain;
    FakeService plain2;
    FakeService secure("127.0.0.1", &pki.loopback);
    FakeService secure2("127.0.0.1", &pki.loopback);
    FakeService other("127.0.0.2");
    // The port is whatever follows the last ":" of a server's URL with an empty path.
    auto port = [](const FakeService& s) { return s.url("").substr(s.url("").rfind(':') + 1); };
    // One request a server must receive in a row, at this path, with or without the cookie.
    struct Visit {
        FakeService* server;
        std::string path;
        bool cookie;
    };
    // Builds an http link with any host name and a given server's port, for rows whose names all
    // resolve to loopback.
    auto on = [&](const std::string& host, const FakeService& s, const std::string& path) {
        return "http://" + host + ":" + port(s) + path;
    };
    const struct {
        const char* name;
        std::string link;
        std::vector<Visit> visits;  // in order; each but the last redirects to the next
        std::vector<std::string> locations;
        std::string cookieHost = "127.0.0.1";
    } cases[] = {
        {"same host, other port",
         plain.url("/a"),
         {{&plain, "/a", true}, {&plain2, "/a2", true}},
         {plain2.url("/a2")}},
        {"http to https on the same host",
         plain.url("/b"),
         {{&plain, "/b", true}, {&secure, "/b2", true}},
         {secure.url("/b2")}},
        {"https to http on the same host",
         secure.url("/c"),
         {{&secure, "/c", true}, {&plain, "/c2", false}},
         {plain.url("/c2")}},
        {"http to https and back",
         plain.url("/d"),
         {{&plain, "/d", true}, {&secure, "/d2", true}, {&plain, "/d3", false}},
         {secure.url("/d2"), plain.url("/d3")}},
        {"https to https on another port",
         secure.url("/e"),
         {{&secure, "/e", true}, {&secure2, "/e2", true}},
         {secure2.url("/e2")}},
        {"out of the site: another address",
         plain.url("/f"),
         {{&plain, "/f", true}, {&other, "/f2", false}},
         {other.url("/f2")}},
        {"into the site from another address",
         other.url("/m"),
         {{&other, "/m", false}, {&plain, "/m2", true}},
         {plain.url("/m2")}},
        {"the host in another case",
         "http://localhost:" + port(plain) + "/g",
         {{&plain, "/g", true}, {&plain2, "/g2", true}},
         {"http://LocalHost:" + port(plain2) + "/g2"},
         "localhost"},
        {"another name for the same address",
         "http://localhost:" + port(plain) + "/h",
         {{&plain, "/h", true}, {&plain2, "/h2", false}},
         {plain2.url("/h2")},
         "localhost"},
        {"localhost is a site of its own, without the names under it",
         "http://localhost:" + port(plain) + "/n",
         {{&plain, "/n", true}, {&plain2, "/n2", false}},
         {on("a.localhost", plain2, "/n2")},
         "localhost"},
        {"a host under the site's domain",
         on("www.site.localhost", plain, "/o"),
         {{&plain, "/o", true}, {&plain2, "/o2", true}, {&plain, "/o3", true}},
         {on("v.site.localhost", plain2, "/o2"), on("site.localhost", plain, "/o3")},
         "www.site.localhost"},
        {"a lookalike that begins with the site's host, then into the site",
         on("www.site.localhost.evil.localhost", plain, "/p"),
         {{&plain, "/p", false}, {&plain2, "/p2", true}},
         {on("www.site.localhost", plain2, "/p2")},
         "www.site.localhost"},
        {"out of the site to a lookalike",
         on("www.site.localhost", plain, "/q"),
         {{&plain, "/q", true}, {&plain2, "/q2", false}},
         {on("site.localhost.evil.localhost", plain2, "/q2")},
         "www.site.localhost"},
        {"the site's address is not its name",
         on("www.site.localhost", plain, "/r"),
         {{&plain, "/r", true}, {&plain2, "/r2", false}},
         {plain2.url("/r2")},
         "www.site.localhost"},
        {"the same address in another form",
         plain.url("/i"),
         {{&plain, "/i", true}, {&plain2, "/i2", true}},
         {"http://0x7F.0.0.1:" + port(plain2) + "/i2"}},
        {"a backslash that opens another host",
         plain.url("/j"),
         {{&plain, "/j", true}, {&other, "/j2", false}},
         {"/\\127.0.0.2:" + port(other) + "/j2"}},
        {"a pasted link with a backslash before an @",
         "http://127.0.0.1:" + port(plain) + "\\@127.0.0.2:" + port(other) + "/l",
         {{&plain, "/@127.0.0.2:" + port(other) + "/l", true}},
         {}},
        {"a backslash before an @ ends the host",
         plain.url("/k"),
         {{&plain, "/k", true}, {&plain2, "/@127.0.0.2:" + port(other) + "/k2", true}},
         {"http://127.0.0.1:" + port(plain2) + "\\@127.0.0.2:" + port(other) + "/k2"}},
    };
    // The servers are shared by every row, so each row counts only the requests made after it
    // starts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server visited twice in a row, as plain is in "http to https and back", takes the next
        // stored request each time through the ++ below.
        std::map<FakeService*, std::size_t> seenBefore;
        for (const Visit& visit : c.visits)
            seenBefore.emplace(visit.server, visit.server->requests().size());
        // Every visit but the last answers 302 toward the next; the last answers 200 with text
        // naming the row, so the returned text proves where the chain ended.
        for (std::size_t i = 0; i < c.visits.size(); ++i) {
            const Visit& visit = c.visits[i];
            visit.server->serve(
                visit.path,
                i < c.locations.size()
                    ? fake::Reply{302, "", "text/html", {{"Location", c.locations[i]}}}
                    : fake::Reply{200, "end of " + std::string(c.name), "text/html", {}});
        }
        // The test authority is given on every row, http links included, so that any https step is
        // trusted.
        EXPECT_EQ(
            fetchWatchPage(c.link, secretCookie,
                           {.trustedCertificates = pki.authorityPem, .cookieHost = c.cookieHost})
                .text,
            "end of " + std::string(c.name));
        for (const Visit& visit : c.visits) {
            const auto seen = visit.server->requests();
            // Reads the index first, then moves it on for this server's next visit in the row.
            const std::size_t at = seenBefore[visit.server]++;
            // ASSERT returns from the whole test, since a missing request would make seen[at] read
            // past the end.
            ASSERT_GT(seen.size(), at) << visit.path << " was not requested";
            const fake::SeenRequest& request = seen[at];
            EXPECT_EQ(request.path, visit.path);
            // count is checked, not only the value, so a step off the site must carry no cookie
            // field at all rather than an empty one.
            EXPECT_EQ(request.count("cookie"), visit.cookie ? 1u : 0u) << visit.path;
            if (visit.cookie) {
                EXPECT_EQ(request.header("cookie"), secretCookie);
            }
            // The authority field stays the service's host on every step, whatever host the step
            // reaches.
            EXPECT_EQ(request.header("authority"), serviceHost);
        }
    }
}

TEST(FetchWatchPage, FailsOnARedirectThatCannotBeFollowed) {
    FakeService service;
    FakeService other("127.0.0.2");
    // A Location pointing back at its own path never ends, so only the redirect limit stops it.
    service.serve("/loop", {302, "", "text/html", {{"Location", "/loop"}}});
    service.serve("/ftp", {302, "", "text/html", {{"Location", "ftp://127.0.0.1/page"}}});
    service.serve("/file", {301, "", "text/html", {{"Location", "file:///etc/passwd"}}});
    service.serve(
        "/user",
        {307, "", "text/html", {{"Location", "//alice:hunter2@" + other.url("/x").substr(7)}}});
    // Two Location fields in one answer, each naming a different path.
    service.serve("/two", {308, "", "text/html", {{"Location", "/a"}, {"Location", "/b"}}});
    const struct {
        const char* path;
        std::string failure;
    } cases[] = {
        {"/loop", "cannot fetch " + service.url("/loop") +
                      ": it redirects more than 10 times, the most that is followed"},
        {"/ftp", "cannot fetch " + service.url("/ftp") +
                     ": its redirect cannot be followed: the link's scheme is ftp; only http and "
                     "https links can be fetched"},
        {"/file", "cannot fetch " + service.url("/file") +
                      ": its redirect cannot be followed: the link's scheme is file; only http "
                      "and https links can be fetched"},
        {"/user", "cannot fetch " + service.url("/user") +
                      ": its redirect cannot be followed: the link holds a user name or password "
                      "(before an \"@\"), which a watch page's link never has"},
        {"/two", "cannot fetch " + service.url("/two") +
                     ": the server answers with 2 Location fields, so it is unclear where it "
                     "redirects"},
    };
    for (const auto& c : cases) {
        // A fetch that returned normally would give "" and fail the comparison.
        EXPECT_EQ(failureOf([&] { fetchWatchPage(service.url(c.path), secretCookie); }), c.failure);
    }
    // The loop makes 11 requests, the first and 10 followed redirects; each of the other four rows
    // makes one request and refuses its redirect.
    EXPECT_EQ(service.requests().size(), 11u + 4u);
    // The redirect that holds a password is refused before any request reaches the host it names.
    EXPECT_TRUE(other.requests().empty());
}

TEST(FetchWatchPage, RefusesBadLinksAndCookiesBeforeAnyNetworkUse) {
    RawServer server(RawServer::answer(okResponse));
    const std::string hostAndPort = server.url("").substr(7);  // "127.0.0.1:port"
    const struct {
        std::string link;
        std::string cookie;
        const char* failure;
        // Rows that name no options take the defaults.
        resolve::FetchOptions options = {};
    } cases[] = {
        {"输入链接", secretCookie, "the link is not an absolute http or https URL"},
        {hostAndPort + "/x", secretCookie, "the link is not an absolute http or https URL"},
        {"//" + hostAndPort + "/x", secretCookie, "the link is not an absolute http or https URL"},
        {"ftp://" + hostAndPort + "/x", secretCookie, "; only http and https links can be fetched"},
        {"http://alice:hunter2@" + hostAndPort + "/watch", secretCookie,
         "the link holds a user name or password"},
        {std::string("http://") + hostAndPort + std::string("\0.evil.example/x", 16), secretCookie,
         "the link holds a control character"},
        {server.url("/"), "a=1\r\nX-Injected: 1", "the cookie holds a control character"},
        {server.url("/"), "a=1\nb=2", "the cookie holds a control character"},
        {server.url("/"), std::string("a=1\0b=2", 7), "the cookie holds a control character"},
        {server.url("/"),
         "a=1\x01"
         "b",
         "the cookie holds a control character"},
        {server.url("/"),
         "a=1\x0B"
         "b",
         "the cookie holds a control character"},
        {server.url("/"),
         "a=1\x7F"
         "b",
         "the cookie holds a control character"},
        {server.url("/"), "a=" + std::string(resolve::maxCookieBytes - 1, 'x'),
         "the cookie is 16385 bytes long; the most that is sent is 16384"},
        {server.url("/"), secretCookie, "the cookie's host, , is no host name", {.cookieHost = ""}},
        {server.url("/"),
         secretCookie,
         "the cookie's host, 127.0.0.1:8080, is no host name",
         {.cookieHost = "127.0.0.1:8080"}},
        {server.url("/"),
         secretCookie,
         "the cookie's host, a.example/\\x1b[2J, is no host name",
         {.cookieHost = "a.example/\x1b[2J"}},
    };
    // Each failure must come from checks made before connecting, which the connection count at the
    // end proves.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string failure = failureOf([&] { fetchWatchPage(c.link, c.cookie, c.options); });
        // The expected text is a part of the message, which may also hold the link around it.
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_EQ(failure.find("hunter2"), std::string::npos) << failure;
        // "a=1" covers the rows with a control character in the cookie, "5ecret" the rows that
        // send secretCookie.
        EXPECT_EQ(failure.find("a=1"), std::string::npos) << "the cookie stays secret";
        EXPECT_EQ(failure.find("5ecret"), std::string::npos) << "the cookie stays secret";
    }
    // Zero shows that no row, failing or not, opened a connection.
    EXPECT_EQ(server.connections(), 0);
}

// Binds to loopback at port 0 so the system picks a free port, reads it back with getsockname,
// then closes the socket so that nothing listens there and a connection is refused.
int closedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // Closed before the check, so the socket is released even when bind or getsockname failed.
    close(s);
    if (!bound) throw std::runtime_error("cannot find a free port");
    return ntohs(address.sin_port);
}

// The link is over 1 MiB long, 1 << 20 = 1,048,576 'q's. The message must cut it down with "..."
// yet still give the reason, all in fewer than 500 bytes.
TEST(FetchWatchPage, KeepsAVeryLongLinkShortInMessages) {
    const std::string link =
        "http://127.0.0.1:" + std::to_string(closedPort()) + "/?q=" + std::string(1 << 20, 'q');
    const std::string failure = failureOf([&] { fetchWatchPage(link, secretCookie); });
    EXPECT_NE(failure.find("qqq...: "), std::string::npos) << failure;
    EXPECT_NE(failure.find(": cannot connect to the server ("), std::string::npos) << failure;
    EXPECT_LT(failure.size(), 500u);
}

// Links that end in an empty query, fragment or port are fetched, with the same request line
// from every version of libcurl: 8.14 cannot send an empty query, so none is sent.
TEST(FetchWatchPage, FetchesLinksThatEndInAnEmptyPartAlike) {
    // Each row is an ending added after the server's origin and the target the request line must
    // show; "/p?q#" keeps its query "q" and drops the empty fragment, and no fragment is ever
    // sent.
    const struct {
        const char* ending;  // after the server's origin
        const char* target;  // the request line's
    } cases[] = {
        {"/p?", "/p"}, {"/p?#", "/p"}, {"/p#", "/p"}, {"/p?#q", "/p"},
        {"?", "/"},    {"#", "/"},     {"", "/"},     {"/p?q#", "/p?q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        RawServer server(RawServer::answer(okResponse));
        const std::string origin = server.url("");
        EXPECT_EQ(fetchWatchPage(origin + c.ending, secretCookie, loopbackSite).text, "ok");
        // rfind(..., 0) == 0 checks that the raw head begins with this request line.
        EXPECT_EQ(server.lastRequest().rfind(std::string("GET ") + c.target + " HTTP/1.1\r\n", 0),
                  0u)
            << server.lastRequest();
    }
}

TEST(FetchWatchPage, SendsACookieOfTabsSpacesAndAnyNonAsciiByteUpToItsLimit) {
    // Tabs, spaces, non-ASCII bytes and a lone 0xFF are all allowed, unlike the control characters
    // refused in the earlier test.
    const std::string mixed = "a=1\tb=\xE4\xB8\xAD \xFF; c=";
    // The first cookie is well under the limit, and the second is padded to exactly
    // maxCookieBytes, the longest that is still sent.
    for (const std::string& cookie :
         {mixed + std::string(8000, 'x'),
          mixed + std::string(resolve::maxCookieBytes - mixed.size(), 'x')}) {
        SCOPED_TRACE(cookie.size());
        RawServer server(RawServer::answer(okResponse));
        EXPECT_EQ(fetchWatchPage(server.url("/"), cookie, loopbackSite).text, "ok");
        // The raw head must hold the cookie byte for byte under a lowercase "cookie" name.
        EXPECT_NE(server.lastRequest().find("\r\ncookie: " + cookie + "\r\n"), std::string::npos);
    }
}

// A page of several MiB, as the service sends them, arrives byte for byte in each coding and
// framing it may come in. It is dense with characters of each length and with invalid
// sequences, so that the pieces libcurl hands on cut many of them; each invalid one reads as
// U+FFFD, one for each maximal ill-formed part.
TEST(FetchWatchPage, ReadsAPageOfSeveralMegabytesByteForByteHoweverItArrives) {
    // The UTF-8 bytes of U+FFFD, the replacement character.
    const std::string fffd = "\xEF\xBF\xBD";
    // As served, and as read. Each begins where a character may, and an invalid one ends in
    // ASCII, so that none continues another.
    const std::pair<std::string, std::string> units[] = {
        {"<p>", "<p>"},
        {"视频", "视频"},
        {"é", "é"},
        {"😀", "😀"},
        {"\xE4\xB8<", fffd + "<"},
        {"\xF0\x9F\x98>", fffd + ">"},
        {"\xFF", fffd},
        {"\x80\x80", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xE0\x80\x80", fffd + fffd + fffd},
        {"\xF0\x80\x80\x80", fffd + fffd + fffd + fffd},
    };
    // A fixed seed gives the same page, and the same chunk sizes, on every run.
    std::mt19937 random(17);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(units) - 1);
    std::string served;
    std::string page;
    // 5 << 20 is 5,242,880 bytes; the loop stops at the first unit that reaches that size.
    while (served.size() < (std::size_t{5} << 20)) {
        const auto& [bytes, read] = units[pick(random)];
        served += bytes;
        page += read;
    }
    // Chunks of every size from one byte to more than libcurl reads at once.
    auto chunked = [&](const std::string& body) {
        // Draws from the same generator, so each chunked row cuts its body at different places.
        std::uniform_int_distribution<std::size_t> size(1, 70'000);
        std::string out;
        for (std::size_t at = 0; at < body.size();) {
            const std::string piece = body.substr(at, size(random));
            at += piece.size();
            // Twenty bytes fit the hex form of any size_t, sixteen digits at most, plus CR LF and
            // the closing zero; 70000, for one, prints as "11170\r\n".
            char length[20];
            std::snprintf(length, sizeof length, "%zx\r\n", piece.size());
            out += length + piece + "\r\n";
        }
        // A chunk of length zero and a blank line end the body.
        return out + "0\r\n\r\n";
    };
    // Adds the length field and the blank line that ends the fields; the rows without it end their
    // fields themselves.
    auto withLength = [](const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string gzip = fake::gzip(served);
    const std::string rawDeflate = fake::deflate(served, true);
    const std::string br = fake::brotli(served);
    const struct {
        const char* name;
        std::string response;  // after the status line
    } cases[] = {
        {"with its length", withLength(served)},
        {"chunked", "Transfer-Encoding: chunked\r\n\r\n" + chunked(served)},
        {"up to the end of the connection", "\r\n" + served},
        {"gzip", "Content-Encoding: gzip\r\n" + withLength(gzip)},
        {"gzip, chunked",
         "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(gzip)},
        {"deflate", "Content-Encoding: deflate\r\n" + withLength(fake::deflate(served))},
        {"bare deflate, chunked",
         "Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(rawDeflate)},
        {"br", "Content-Encoding: br\r\n" + withLength(br)},
        {"br, chunked", "Content-Encoding: br\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(br)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(RawServer::answer("HTTP/1.1 200 OK\r\n" + c.response));
        const std::string text = fetchWatchPage(server.url("/"), secretCookie).text;
        // Sizes are compared first, so that a difference stops the row before the byte comparison.
        ASSERT_EQ(text.size(), page.size());
        // EXPECT_TRUE with == avoids printing megabytes on failure; the message shows only the
        // first byte that differs.
        EXPECT_TRUE(text == page) << "the page differs first at byte "
                                  << std::mismatch(text.begin(), text.end(), page.begin()).first -
                                         text.begin();
    }
}

// Every redirect status is followed, as soon as its fields are in; no other status is, whatever
// fields it has.
TEST(FetchWatchPage, FollowsTheFiveRedirectStatusesAndNoOther) {
    const struct {
        int status;
        bool followed;
    } cases[] = {
        {301, true},  {302, true},  {303, true},  {307, true},  {308, true},
        {300, false}, {304, false}, {305, false}, {306, false}, {201, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Any request except the one for /page gets the tested status with Location /page.
        RawServer server([&](fake::RawConnection& connection) {
            if (connection.readRequest().starts_with("GET /page "))
                connection.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\npage");
            else
                connection.send("HTTP/1.1 " + std::to_string(c.status) +
                                " X\r\nLocation: /page\r\nConnection: close\r\n"
                                "Content-Length: 0\r\n\r\n");
        });
        const resolve::WatchPage page = fetchWatchPage(server.url("/"), secretCookie);
        // A status that is not followed comes back with its own empty body.
        EXPECT_EQ(page.status, c.followed ? 200 : c.status);
        EXPECT_EQ(page.text, c.followed ? "page" : "");
        EXPECT_EQ(server.connections(), c.followed ? 2 : 1);
    }
}

// The room made for a page follows the final answer's own fields: three times its length where it
// names no coding (each invalid byte may become three), else the page limit. A 1xx answer before
// it, whatever coding it names, counts for nothing. (Room is address space until written.)
TEST(FetchWatchPage, MakesRoomForThePageByTheFinalAnswersFields) {
    // With 1000 bytes, a plain answer needs room for 3 × 1000 = 3000, and a gzip answer room for
    // maxPageBytes, 1 << 20 = 1,048,576.
    const std::string body(1000, 'p');
    const std::string gzip = fake::gzip(body);
    // Names gzip only on the interim answer, so that room sized from it would show up as 1 MiB in
    // the third row.
    const std::string interim = "HTTP/1.1 100 Continue\r\nContent-Encoding: gzip\r\n\r\n";
    const std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body;
    const std::string encoded = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                std::to_string(gzip.size()) + "\r\n\r\n" + gzip;
    // A page limit of 1 MiB here keeps the coded rows' room small.
    const resolve::FetchOptions options{.maxPageBytes = 1 << 20};
    const struct {
        const char* name;
        std::string response;
        std::size_t room;
    } cases[] = {
        {"a length", plain, 3 * body.size()},
        {"a coding", encoded, options.maxPageBytes},
        {"a 1xx answer naming a coding, then a length", interim + plain, 3 * body.size()},
        {"two 1xx answers, then a coding", interim + interim + encoded, options.maxPageBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(RawServer::answer(c.response));
        const resolve::WatchPage page = fetchWatchPage(server.url("/"), secretCookie, options);
        EXPECT_EQ(page.text, body);
        EXPECT_GE(page.text.capacity(), c.room);
        // The 4096 bytes above the room allow for the allocator's rounding while still telling
        // 3000 from 1 MiB.
        EXPECT_LT(page.text.capacity(), c.room + 4096);
    }
}

TEST(FetchWatchPage, ReadsAHundredMegabytePageWhole) {
    std::string page = "<html><script>window._SSR_HYDRATED_DATA={}</script>";
    // 100 × 1024 × 1024 = 104,857,600 bytes: the script tag, then 'x' to the end. The default
    // options must let a page of this size through.
    page.resize(100 * 1024 * 1024, 'x');
    FakeService service;
    service.serve("/big", {200, page, "application/octet-stream", {}});
    // == rather than EXPECT_EQ, so that a failure does not print 100 MiB.
    EXPECT_TRUE(fetchWatchPage(service.url("/big"), secretCookie).text == page);
}

TEST(FetchWatchPage, FailsOnTransportFaultsWithoutShowingTheCookie) {
    const fake::TestPki pki;
    FakeService untrusted("127.0.0.1", &pki.untrusted);
    FakeService otherName("127.0.0.1", &pki.otherName);
    FakeService controlName("127.0.0.1", &pki.controlName);
    FakeService trusted("127.0.0.1", &pki.loopback);
    // Declares 100 bytes but sends 10, then ends the connection.
    RawServer cutOff(RawServer::answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"));
    FakeService corrupt;
    const std::string gzip = fake::gzip("<html>page</html>");
    // Keeps gzip's 10-byte header and overwrites the next eight bytes of compressed data with
    // "garbage!", so that the decoder fails inside the data rather than on the header.
    corrupt.serve("/gzip", {200,
                            gzip.substr(0, 10) + "garbage!" + gzip.substr(18),
                            "application/octet-stream",
                            {{"Content-Encoding", "gzip"}}});
    corrupt.serve(
        "/br",
        {200, "\x1b\xff\xff not brotli", "application/octet-stream", {{"Content-Encoding", "br"}}});
    // Lets every https row but one pass the trust in the authority, so each fails for its own
    // reason.
    const resolve::FetchOptions trustTestAuthority{.trustedCertificates = pki.authorityPem};
    const struct {
        const char* name;
        std::string url;
        resolve::FetchOptions options;
        const char* failure;
    } cases[] = {
        {"refused connection", "http://127.0.0.1:" + std::to_string(closedPort()) + "/",
         trustTestAuthority, "cannot connect to the server"},
        {"unresolvable host", "http://no-such-host.invalid/", trustTestAuthority,
         "cannot find the server's host"},
        {"certificate from an unknown authority", untrusted.url("/"), trustTestAuthority,
         "the server's certificate is not trusted"},
        {"certificate for another name", otherName.url("/"), trustTestAuthority,
         "the server's certificate is not trusted"},
        {"certificate named by control characters", controlName.url("/"), trustTestAuthority,
         "'\\x1b]0;owned\\x07\\x1b[2J'"},
        {"test authority not in the system's store",
         trusted.url("/"),
         {},
         "the server's certificate is not trusted"},
        {"body cut off", cutOff.url("/"), trustTestAuthority,
         "the connection closed before the page was complete"},
        {"corrupt gzip body", corrupt.url("/gzip"), trustTestAuthority,
         "the page's coding is corrupt"},
        {"corrupt br body", corrupt.url("/br"), trustTestAuthority, "the page's coding is corrupt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failure =
            failureOf([&] { fetchWatchPage(c.url, secretCookie, c.options); });
        // Every message begins with "cannot fetch", the link and ": ".
        EXPECT_EQ(failure.rfind("cannot fetch " + c.url + ": ", 0), 0u) << failure;
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_EQ(failure.find("5ecret"), std::string::npos) << failure;
        // A message that printable would change holds a character that acts on a terminal.
        EXPECT_EQ(failure, resolve::printable(failure)) << "a character acts on a terminal";
    }
}

// Writes the certificate as PEM into a memory BIO and copies its bytes into the string before the
// unique_ptr frees the BIO.
std::string pemOf(X509* certificate) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), certificate);
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &bytes);
    return {bytes, static_cast<std::size_t>(size)};
}

// Forgets the system's certificates read ahead when a test ends.
struct ForgetSystemTrust {
    ForgetSystemTrust() = default;
    ForgetSystemTrust(const ForgetSystemTrust&) = delete;
    ForgetSystemTrust& operator=(const ForgetSystemTrust&) = delete;
    ~ForgetSystemTrust() { resolve::detail::forgetSystemTrust(); }
};

// Shared by the two system-store tests below.
const std::string notTrusted = "the server's certificate is not trusted";

// The system's store read ahead, here a file that holds the test authority, is what a fetch
// without certificates of its own trusts, with the same checks; certificates given with a fetch
// replace it.
TEST(FetchWatchPage, TrustsTheSystemsCertificatesReadAhead) {
    const fake::TestPki pki;
    FakeService trusted("127.0.0.1", &pki.loopback);
    FakeService untrusted("127.0.0.1", &pki.untrusted);
    FakeService otherName("127.0.0.1", &pki.otherName);
    for (FakeService* service : {&trusted, &untrusted, &otherName})
        service->serve("/", {200, "ok", "text/html", {}});
    // A file standing in for the system's store, holding only the test authority.
    const std::string systemFile = testing::TempDir() + "mirrodane-test-system-store.pem";
    std::ofstream(systemFile) << pki.authorityPem;
    // Made before prepareSystemTrust, so that whatever it stores is forgotten however the test
    // ends.
    const ForgetSystemTrust forget;
    // Reads the file ahead, with an empty folder; true means certificates were kept.
    ASSERT_TRUE(resolve::detail::prepareSystemTrust(systemFile.c_str(), ""));

    const struct {
        const char* name;
        std::string url;
        std::string certificates;
        std::string failure;  // empty where the page is fetched
    } cases[] = {
        {"signed by an authority of the store", trusted.url("/"), "", ""},
        {"signed by an authority outside it", untrusted.url("/"), "", notTrusted},
        {"for another name", otherName.url("/"), "", notTrusted},
        {"the store replaced by the fetch's own certificates", trusted.url("/"),
         pemOf(pki.otherName.certificate.get()), notTrusted},
        {"the fetch's own certificates", trusted.url("/"), pki.authorityPem, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const resolve::FetchOptions options{.trustedCertificates = c.certificates};
        std::string text;
        const std::string failure =
            failureOf([&] { text = fetchWatchPage(c.url, secretCookie, options).text; });
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(text, "ok");
        } else {
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        }
    }
    // Removed before the next two calls, so that the second names a file that is no longer there.
    std::remove(systemFile.c_str());

    // Nothing is kept where nothing can be read: libcurl reads the system's own at each fetch.
    EXPECT_FALSE(resolve::detail::prepareSystemTrust("", ""));
    EXPECT_FALSE(resolve::detail::prepareSystemTrust(systemFile.c_str(), ""));
}

// A process may wait long for its fetch. Once the system's certificates have changed since they
// were read, they are read again as libcurl does, from the system's own, which know nothing of the
// test authority.
TEST(FetchWatchPage, ReadsTheSystemsCertificatesAgainOnceTheyChange) {
    const fake::TestPki pki;
    FakeService trusted("127.0.0.1", &pki.loopback);
    trusted.serve("/", {200, "ok", "text/html", {}});
    // A folder and a file of the store, which prepareSystemTrust watches for changes.
    const std::string folder = testing::TempDir() + "mirrodane-test-system-certificates/";
    const std::string file = folder + "store.pem";
    const ForgetSystemTrust forget;
    const struct {
        const char* name;
        std::function<void()> change;
        bool trustedAfter;
    } cases[] = {
        {"nothing changed", [] {}, true},
        {"a copy of the same bytes moved over the file",
         [&] {
             std::ofstream(folder + "copy.pem") << pki.authorityPem;
             std::rename((folder + "copy.pem").c_str(), file.c_str());
         },
         false},
        {"the file's mode changed", [&] { chmod(file.c_str(), 0600); }, false},
        {"a file added to the folder", [&] { std::ofstream(folder + "added.pem") << "\n"; }, false},
        {"the file removed", [&] { std::remove(file.c_str()); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first, so that files a row adds or moves do not reach the next row.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::ofstream(file) << pki.authorityPem;
        // Each row starts from a store that trusts the test authority.
        ASSERT_TRUE(resolve::detail::prepareSystemTrust(file.c_str(), folder.c_str()));
        c.change();
        const std::string failure =
            failureOf([&] { fetchWatchPage(trusted.url("/"), secretCookie); });
        // Only "nothing changed" keeps the test authority; every change makes the fetch read the
        // system's own store again.
        if (c.trustedAfter)
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure.find(notTrusted), std::string::npos) << failure;
    }
    std::filesystem::remove_all(folder);
}

// libcurl writes TLS secrets to the file that SSLKEYLOGFILE names when it starts; the program
// takes no configuration from the environment. A fresh process shows it, as libcurl starts once.
TEST(FetchWatchPage, WritesNoTlsSecretsWhereTheEnvironmentSays) {
    // The threadsafe style runs the child as a new process of this test binary, in which libcurl
    // has not yet started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The same name in the child, which runs this test again from the start.
    const std::string keyLog = testing::TempDir() + "mirrodane-test-keylog";
    // Removed first, so that a file left by an earlier run does not fail the child's check.
    std::remove(keyLog.c_str());
    // The child sets SSLKEYLOGFILE before its first fetch, then exits 0 only if the https fetch
    // succeeded and no file was written at that name.
    EXPECT_EXIT(
        {
            setenv("SSLKEYLOGFILE", keyLog.c_str(), 1);
            const fake::TestPki pki;
            FakeService secure("127.0.0.1", &pki.loopback);
            secure.serve("/", {200, "ok", "text/html", {}});
            const bool fetched = fetchWatchPage(secure.url("/"), secretCookie,
                                                {.trustedCertificates = pki.authorityPem})
                                     .text == "ok";
            std::exit(fetched && !std::ifstream(keyLog) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Removes any file the child wrote.
    std::remove(keyLog.c_str());
}

}  // namespace
