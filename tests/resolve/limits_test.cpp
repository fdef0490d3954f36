// Whatever a server does, a fetch ends with a clear report in bounded time and memory; a slow
// but live server still delivers its page. The limits are made small so that each case takes a
// second or two; the defaults scale them up.

#include <gtest/gtest.h>

#include <string>

#include "codings.h"
#include "raw_server.h"
#include "resolve/error.h"
#include "resolve/fetch.h"
#include "resolve/printable.h"

namespace {

using namespace std::chrono_literals;
using fake::RawConnection;
using fake::RawServer;

const resolve::FetchOptions small = [] {
    resolve::FetchOptions options;
    options.connectTimeout = 5s;
    options.totalTimeout = 20s;
    options.floorWindow = 1s;
    options.floorBytes = 1000;
    options.maxPageBytes = 1 << 20;
    return options;
}();

std::string head(const std::string& fields = "") { return "HTTP/1.1 200 OK\r\n" + fields + "\r\n"; }

// A small body that the coding turns into 64 MiB of zeros.
RawServer::Script bomb(const std::string& coding) {
    const std::string body = fake::zeroBomb(coding, 64 << 20);
    return RawServer::answer(head("Content-Encoding: " + coding +
                                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
                             body);
}

TEST(FetchLimits, EveryHostileServerFailsFastWithItsOwnReason) {
    const struct {
        const char* name;
        RawServer::Script script;
        resolve::FetchOptions options;
        std::string failure;
    } cases[] = {
        {"body bytes dripping", RawServer::drip(head("Content-Length: 100000\r\n"), "x", 50ms),
         small, "the page arrives too slowly: "},
        {"header bytes dripping", RawServer::drip("HTTP/1.1 200 OK\r\nX-Slow: ", "x", 50ms), small,
         "the page arrives too slowly: 17 bytes in the last 1 s (at least 1000 are expected)"},
        {"no answer at all", RawServer::answerThenHold(""), small,
         "the page arrives too slowly: 0 bytes in the last 1 s"},
        {"a stall after a burst",
         RawServer::answerThenHold(head("Content-Length: 400000\r\n") + std::string(200000, 'x')),
         small, "the page arrives too slowly: 0 bytes in the last 1 s"},
        {"a page that keeps coming, too slowly",
         RawServer::drip(head("Content-Length: 1000000\r\n"), std::string(200, 'x'), 100ms),
         [] {
             auto options = small;
             options.totalTimeout = 2s;
             return options;
         }(),
         "the page took longer than 2 s"},
        {"redirects that keep coming, slowly",
         [](RawConnection& connection) {
             connection.readRequest();
             if (connection.pause(200ms))
                 connection.send(
                     "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
         },
         [] {
             auto options = small;
             options.totalTimeout = 2s;
             options.floorBytes = 1;
             options.maxRedirects = 1000;
             return options;
         }(),
         "the page took longer than 2 s"},
        {"header fields without end",
         RawServer::drip("HTTP/1.1 200 OK\r\n", "X-Flood: " + std::string(1000, 'a') + "\r\n", 0ms),
         small, "the server sends more than 300 KiB of header fields"},
        {"trailer fields without end",
         RawServer::drip(head("Transfer-Encoding: chunked\r\n") + "2\r\nok\r\n0\r\n",
                         "X-Trailer: " + std::string(1000, 'b') + "\r\n", 0ms),
         small, "the server sends more than 300 KiB of header fields"},
        {"a coding that was not offered",
         RawServer::answerThenHold(head("Content-Encoding: gzip, zstd\r\nContent-Length: 9\r\n")),
         small, "the server encodes the page as zstd, which was not offered"},
        // What the server names is quoted, but nothing of it acts on the terminal that shows it.
        {"a coding named with ESC and BEL, which retitle and clear a terminal",
         RawServer::answerThenHold(head("Content-Encoding: \x1b]0;owned\x07\x1b[2J\r\n")), small,
         "the server encodes the page as \\x1b]0;owned\\x07\\x1b[2J, which was not offered"},
        {"a coding named with CR, C1 controls and bytes that are not UTF-8",
         RawServer::answerThenHold(head("Content-Encoding: a\rb\xc2\x9b"
                                        "2J\x9b\xff\xe4\xb8\xad\r\n")),
         small,
         "the server encodes the page as a\\x0db\\xc2\\x9b"
         "2J\\x9b\\xff\xe4\xb8\xad, which was not "
         "offered"},
        {"a long coding name, cut short",
         RawServer::answerThenHold(head("Content-Encoding: " + std::string(100, 'z') + "\r\n")),
         small, "the server encodes the page as " + std::string(40, 'z') + "..., which"},
        {"invalid UTF-8 that its replacement makes too large",
         RawServer::answer(head("Content-Length: 500000\r\n") + std::string(500'000, '\xFF')),
         small,
         "the page is larger than 1 MiB once its invalid UTF-8 bytes are replaced, the most that "
         "is read"},
        {"a body without end", RawServer::drip(head(), std::string(64 << 10, 'x'), 0ms), small,
         "the page is larger than 1 MiB, the most that is read"},
        {"a gzip bomb", bomb("gzip"), small,
         "the page is larger than 1 MiB, the most that is read"},
        {"a deflate bomb", bomb("deflate"), small,
         "the page is larger than 1 MiB, the most that is read"},
        {"a br bomb", bomb("br"), small, "the page is larger than 1 MiB, the most that is read"},
        {"a length above the limit", RawServer::answerThenHold(head("Content-Length: 2000000\r\n")),
         small, "the server announces a page of 2000000 bytes; the most that is read is 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.script);
        try {
            resolve::fetchWatchPage(server.url("/"), "sessionid=5ecret", c.options);
            ADD_FAILURE() << "the fetch succeeded";
        } catch (const resolve::Error& e) {
            const std::string failure = e.what();
            EXPECT_EQ(failure.rfind("cannot fetch http://127.0.0.1:", 0), 0u) << failure;
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
            EXPECT_EQ(failure.find("5ecret"), std::string::npos) << failure;
            EXPECT_EQ(failure, resolve::printable(failure)) << "a character acts on a terminal";
        }
    }
}

// A redirect is followed as soon as its header fields are in: its body, whatever it would be,
// is not read, so no limit on it can fail the attempt.
TEST(FetchLimits, ARedirectIsFollowedWithoutItsBody) {
    RawServer page(RawServer::answer(head("Content-Length: 4\r\n") + "page"));
    const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: " + page.url("/") + "\r\n";
    const struct {
        const char* name;
        RawServer::Script script;
    } cases[] = {
        {"a body without end", RawServer::drip(redirect + "\r\n", std::string(64 << 10, 'x'), 0ms)},
        {"a chunked body without end",
         RawServer::drip(redirect + "Transfer-Encoding: chunked\r\n\r\n", "1\r\nx\r\n", 0ms)},
        {"a length of 300 MB",
         RawServer::answerThenHold(redirect + "Content-Length: 314572800\r\n\r\n")},
        {"a body that stalls", RawServer::answerThenHold(redirect + "Content-Length: 9\r\n\r\nmo")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.script);
        EXPECT_EQ(resolve::fetchWatchPage(server.url("/"), "sessionid=1", small).text, "page");
    }
}

TEST(FetchLimits, ASlowButLiveServerDeliversItsPage) {
    const std::string page(400'000, 'p');
    const struct {
        const char* name;
        RawServer::Script script;
    } cases[] = {
        {"a steady 200 kB/s",
         [&](RawConnection& connection) {
             connection.readRequest();
             connection.send(head("Content-Length: " + std::to_string(page.size()) + "\r\n"));
             for (std::size_t at = 0; at < page.size(); at += 8000)
                 if (!connection.pause(40ms) || !connection.send(page.substr(at, 8000))) return;
         }},
        {"a pause shorter than the window",
         [&](RawConnection& connection) {
             connection.readRequest();
             connection.send(head("Content-Length: " + std::to_string(page.size()) + "\r\n") +
                             page.substr(0, 200'000));
             if (connection.pause(600ms)) connection.send(page.substr(200'000));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.script);
        auto options = small;
        options.floorBytes = 50'000;
        EXPECT_TRUE(resolve::fetchWatchPage(server.url("/"), "sessionid=1", options).text == page);
    }
}

}  // namespace
