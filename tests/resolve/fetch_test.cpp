#include "resolve/fetch.h"

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "fake_service.h"
#include "raw_server.h"
#include "resolve/error.h"
#include "test_pki.h"

namespace {

using namespace std::chrono_literals;
using fake::FakeService;
using fake::RawServer;
using resolve::fetchWatchPage;

// cpp-httplib percent-decodes header values, so this cookie has no "%"; the exact bytes are
// checked with a raw capture.
const std::string secretCookie = "sessionid=5ecret0c00k1e; ttwid=1|q";
const std::string serviceHost = MIRRODANE_SERVICE_HOST;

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
    std::vector<std::pair<std::string, std::string>> fields;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);  // the request line
    while (std::getline(lines, line) && line != "\r") {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        const auto value = line.find_first_not_of(' ', colon + 1);
        fields.emplace_back(line.substr(0, colon),
                            value == std::string::npos ? "" : line.substr(value));
    }
    std::sort(fields.begin(), fields.end());
    return fields;
}

std::vector<std::pair<std::string, std::string>> profile(const std::string& cookie) {
    return {
        {"accept",
         "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/"
         "*;q=0.8,application/signed-exchange;v=b3"},
        {"accept-encoding", "gzip, deflate, br"},
        {"accept-language", "zh-CN,zh;q=0.9,en-US;q=0.8,en;q=0.7"},
        {"authority", serviceHost},
        {"cookie", cookie},
        {"method", "GET"},
        {"path", "/7018108021595177510?logTag=d44d94143a6a533430ca"},
        {"referer",
         "https://" + serviceHost + "/home/81277603134/?source=pseries_author&list_entrance=anyVideo"},
        {"upgrade-insecure-requests", "1"},
        {"user-agent",
         "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/73.0.3683.86 Safari/537.36"},
    };
}

const std::string okResponse = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(FetchWatchPage, SendsExactlyTheRequestProfileAndTheHostField) {
    for (const std::string& cookie : {std::string("sessionid=5ecret; ttwid=1%7Cq"), std::string()}) {
        SCOPED_TRACE("cookie \"" + cookie + "\"");
        RawServer server(RawServer::answer(okResponse));
        const std::string url = server.url("/视频 1?q=中");
        EXPECT_EQ(fetchWatchPage(url, cookie), "ok");

        const std::string head = server.lastRequest();
        EXPECT_EQ(head.substr(0, head.find("\r\n")),
                  "GET /%E8%A7%86%E9%A2%91%201?q=%E4%B8%AD HTTP/1.1");
        auto expected = profile(cookie);
        expected.emplace_back("Host", url.substr(7, url.find('/', 7) - 7));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(fieldsOf(head), expected);
    }
}

TEST(FetchWatchPage, SendsTheProfileOverHttps) {
    const fake::TestPki pki;
    FakeService service("127.0.0.1", &pki.loopback);
    service.serve("/watch", {200, "页面 page", "text/html", {}});
    EXPECT_EQ(fetchWatchPage(service.url("/watch"), secretCookie,
                             {.trustedCertificates = pki.authorityPem}),
              "页面 page");
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    for (const auto& [name, value] : profile(secretCookie)) {
        EXPECT_EQ(seen[0].count(name), 1u) << name;
        EXPECT_EQ(seen[0].header(name), value) << name;
    }
}

std::string zlibCompress(const std::string& text, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string brotliCompress(const std::string& text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                          text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

TEST(FetchWatchPage, RemovesEveryOfferedContentCoding) {
    std::string text = "<script>window._SSR_HYDRATED_DATA={\"标题\":\"西瓜\"}</script>\n";
    for (int i = 0; i < 2000; ++i) text += "<p>段落 " + std::to_string(i) + "</p>";
    const struct {
        const char* coding;
        std::string body;
    } cases[] = {
        {"", text},
        {"gzip", zlibCompress(text, 15 + 16)},
        {"deflate", zlibCompress(text, 15)},
        {"deflate", zlibCompress(text, -15)},  // raw deflate, as some servers send it
        {"br", brotliCompress(text)},
    };
    FakeService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coding);
        fake::Reply reply{200, c.body, "application/octet-stream", {}};
        if (*c.coding != '\0') reply.headers.emplace_back("Content-Encoding", c.coding);
        service.serve("/page", reply);
        EXPECT_EQ(fetchWatchPage(service.url("/page"), secretCookie), text);
    }
}

TEST(FetchWatchPage, ReturnsTheBodyWhateverTheStatus) {
    FakeService service;
    for (const int status : {404, 500}) {
        service.serve("/page", {status, "error page " + std::to_string(status), "text/html", {}});
        EXPECT_EQ(fetchWatchPage(service.url("/page"), secretCookie),
                  "error page " + std::to_string(status));
    }
}

TEST(FetchWatchPage, DecodesTheBodyAsUtf8WhateverTheDeclaredCharset) {
    RawServer server(RawServer::answer(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\nContent-Length: 7\r\n\r\n"
        "\xE4\xB8\xAD\xFF" "abc"));
    EXPECT_EQ(fetchWatchPage(server.url("/"), secretCookie), "中\xEF\xBF\xBD" "abc");
}

TEST(FetchWatchPage, FollowsRedirectsAndKeepsTheCookieOnItsHost) {
    FakeService first;
    FakeService other("127.0.0.2");
    first.serve("/start", {302, "", "text/html",
                           {{"Location", "/next"}, {"Set-Cookie", "tracker=1; Path=/"}}});
    first.serve("/next", {301, "", "text/html", {{"Location", other.url("/final")}}});
    other.serve("/final", {200, "final page", "text/html", {}});

    EXPECT_EQ(fetchWatchPage(first.url("/start"), secretCookie), "final page");
    const auto seenFirst = first.requests();
    ASSERT_EQ(seenFirst.size(), 2u);
    EXPECT_EQ(seenFirst[1].path, "/next");
    EXPECT_EQ(seenFirst[1].header("cookie"), secretCookie) << "same host, and no cookie of its own";
    const auto seenOther = other.requests();
    ASSERT_EQ(seenOther.size(), 1u);
    EXPECT_EQ(seenOther[0].count("cookie"), 0u) << "another host never gets the cookie";
    EXPECT_EQ(seenOther[0].header("authority"), serviceHost);
}

TEST(FetchWatchPage, FailsOnARedirectLoopOrAnotherScheme) {
    FakeService service;
    service.serve("/loop", {302, "", "text/html", {{"Location", "/loop"}}});
    service.serve("/ftp", {302, "", "text/html", {{"Location", "ftp://127.0.0.1/page"}}});
    service.serve("/file", {302, "", "text/html", {{"Location", "file:///etc/passwd"}}});
    EXPECT_NE(failureOf([&] { fetchWatchPage(service.url("/loop"), secretCookie); })
                  .find("Maximum (10) redirects followed"),
              std::string::npos);
    for (const char* path : {"/ftp", "/file"}) {
        const std::string failure =
            failureOf([&] { fetchWatchPage(service.url(path), secretCookie); });
        EXPECT_NE(failure.find("not supported or disabled"), std::string::npos) << failure;
    }
}

TEST(FetchWatchPage, RefusesWhatIsNoHttpLinkBeforeAnyNetworkUse) {
    RawServer server(RawServer::answer(okResponse));
    const std::string withoutScheme = server.url("/x").substr(7);  // "127.0.0.1:port/x"
    for (const std::string& link :
         {std::string("输入链接"), withoutScheme, std::string("//") + withoutScheme, std::string(),
          std::string("http://"), std::string("http:") + withoutScheme}) {
        SCOPED_TRACE(link);
        EXPECT_NE(failureOf([&] { fetchWatchPage(link, secretCookie); })
                      .find("the link is not an absolute http or https URL"),
                  std::string::npos);
    }
    for (const char* link : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(link);
        EXPECT_NE(failureOf([&] { fetchWatchPage(link, secretCookie); })
                      .find("; only http and https links can be fetched"),
                  std::string::npos);
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST(RequestLink, EncodesTheLinkAsABrowserSendsIt) {
    const struct {
        const char* link;
        const char* sent;
    } cases[] = {
        {"https://www.ixigua.com/7018108021595177510", "https://www.ixigua.com/7018108021595177510"},
        {"https://a.com", "https://a.com/"},
        {"http://a.com/p a?q=中 文&x=\"<>'#frag ment", "http://a.com/p%20a?q=%E4%B8%AD%20%E6%96%87&x=%22%3C%3E%27"},
        {"http://a.com/{x}`|^?y={z}", "http://a.com/%7Bx%7D%60|^?y={z}"},
        {"http://a.com/a\tb\nc\r", "http://a.com/abc"},
        {"http://a.com/%41%zz", "http://a.com/%41%zz"},
        {"HTTP://a.com:8080?x", "http://a.com:8080/?x"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve::requestLink(c.link), c.sent) << c.link;
}

TEST(FetchWatchPage, RefusesACookieThatWouldBreakTheHeaderBeforeAnyNetworkUse) {
    RawServer server(RawServer::answer(okResponse));
    for (const std::string& cookie : {std::string("a=1\r\nX-Injected: 1"), std::string("a=1\nb=2"),
                                      std::string("a=1\0b=2", 7)}) {
        const std::string failure = failureOf([&] { fetchWatchPage(server.url("/"), cookie); });
        EXPECT_NE(failure.find("the cookie contains a line break or NUL character"),
                  std::string::npos);
        EXPECT_EQ(failure.find("a=1"), std::string::npos) << "the cookie stays secret";
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST(FetchWatchPage, ReadsAHundredMegabytePageWhole) {
    std::string page = "<html><script>window._SSR_HYDRATED_DATA={}</script>";
    page.resize(100 * 1024 * 1024, 'x');
    FakeService service;
    service.serve("/big", {200, page, "application/octet-stream", {}});
    EXPECT_TRUE(fetchWatchPage(service.url("/big"), secretCookie) == page);
}

int closedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

TEST(FetchWatchPage, FailsOnTransportFaultsWithoutShowingTheCookie) {
    const fake::TestPki pki;
    FakeService untrusted("127.0.0.1", &pki.untrusted);
    FakeService otherName("127.0.0.1", &pki.otherName);
    FakeService trusted("127.0.0.1", &pki.loopback);
    RawServer cutOff(RawServer::answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"));
    RawServer stalled([](fake::RawConnection& connection) {
        connection.readRequest();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        connection.holdUntilStopped();
    });
    RawServer silent([](fake::RawConnection& connection) { connection.holdUntilStopped(); });
    FakeService corrupt;
    const std::string gzip = zlibCompress("<html>page</html>", 15 + 16);
    corrupt.serve("/gzip", {200, gzip.substr(0, 10) + "garbage!" + gzip.substr(18),
                            "application/octet-stream", {{"Content-Encoding", "gzip"}}});
    corrupt.serve("/br", {200, "\x1b\xff\xff not brotli", "application/octet-stream",
                          {{"Content-Encoding", "br"}}});
    const resolve::FetchOptions trustTestAuthority{.stallTimeout = 1s,
                                                   .trustedCertificates = pki.authorityPem};
    const struct {
        const char* name;
        std::string url;
        resolve::FetchOptions options;
        const char* failure;
    } cases[] = {
        {"refused connection", "http://127.0.0.1:" + std::to_string(closedPort()) + "/",
         trustTestAuthority, "Couldn't connect to server"},
        {"unresolvable host", "http://no-such-host.invalid/", trustTestAuthority,
         "Could not resolve host"},
        {"certificate from an unknown authority", untrusted.url("/"), trustTestAuthority,
         "SSL certificate problem"},
        {"certificate for another name", otherName.url("/"), trustTestAuthority,
         "no alternative certificate subject name matches"},
        {"test authority not in the system's store", trusted.url("/"), {}, "SSL certificate problem"},
        {"body cut off", cutOff.url("/"), trustTestAuthority, "transfer closed with 90 bytes remaining"},
        {"stalled body", stalled.url("/"), trustTestAuthority, "Operation too slow"},
        {"no answer", silent.url("/"), trustTestAuthority, "Operation too slow"},
        {"corrupt gzip body", corrupt.url("/gzip"), trustTestAuthority, "content unencoding"},
        {"corrupt br body", corrupt.url("/br"), trustTestAuthority, "bad HTTP Content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failure = failureOf([&] { fetchWatchPage(c.url, secretCookie, c.options); });
        EXPECT_EQ(failure.rfind("cannot fetch " + resolve::requestLink(c.url) + ": ", 0), 0u) << failure;
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_EQ(failure.find("5ecret"), std::string::npos) << failure;
    }
}

}  // namespace
