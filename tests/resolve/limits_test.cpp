// Whatever a server does, a fetch ends with a clear report in bounded time and memory; a slow
// but live server still delivers its page. The limits are made small so that each case takes a
// second or two; the defaults scale them up.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

std::string lengthField(std::size_t bytes) {
    return "Content-Length: " + std::to_string(bytes) + "\r\n";
}

// `body` in chunks of `size` bytes, the last chunk and the blank line after it.
std::string chunked(std::string_view body, std::size_t size) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += size) {
        const std::string_view piece = body.substr(at, size);
        char length[20];
        std::snprintf(length, sizeof length, "%zx\r\n", piece.size());
        out += length;
        out += piece;
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Header field lines of exactly `bytes` bytes in all, none longer than 1000.
std::string fieldsOf(std::size_t bytes) {
    std::string out;
    while (bytes > 0) {
        const std::size_t line = bytes > 2000 ? 1000 : bytes > 1000 ? bytes / 2 : bytes;
        out += "X-Fill: " + std::string(line - 10, 'f') + "\r\n";
        bytes -= line;
    }
    return out;
}

// A small body that the coding turns into 64 MiB of zeros.
RawServer::Script bomb(const std::string& coding) {
    const std::string body = fake::zeroBomb(coding, 64 << 20);
    return RawServer::answer(head("Content-Encoding: " + coding +
                                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
                             body);
}

// Each row also ends in time: within the limit that ends it, once the attempt is older than the
// stall window, and two windows more for the clock's granularity and a busy machine. So a stall
// window five times as long, or a total limit twice as long, fails its row. The rows run side by
// side.
TEST(FetchLimits, EveryHostileServerFailsFastWithItsOwnReason) {
    const resolve::FetchOptions options = [] {
        resolve::FetchOptions windowed = small;
        windowed.floorWindow = 2s;
        return windowed;
    }();
    const resolve::FetchOptions totalLimit = [&] {
        auto limited = options;
        limited.totalTimeout = 6s;
        return limited;
    }();
    const struct {
        const char* name;
        RawServer::Script script;
        resolve::FetchOptions options;
        std::string failure;
        std::chrono::milliseconds endsBy;  // the limit that ends it
    } cases[] = {
        {"body bytes dripping", RawServer::drip(head(lengthField(100000)), "x", 50ms), options,
         "the page arrives too slowly: ", options.floorWindow},
        {"header bytes dripping", RawServer::drip("HTTP/1.1 200 OK\r\nX-Slow: ", "x", 50ms),
         options,
         "the page arrives too slowly: 17 bytes in the last 2 s (at least 1000 are expected)",
         options.floorWindow},
        {"no answer at all", RawServer::answerThenHold(""), options,
         "the page arrives too slowly: 0 bytes in the last 2 s", options.floorWindow},
        {"a stall after a burst",
         RawServer::answerThenHold(head(lengthField(400000)) + std::string(200000, 'x')), options,
         "the page arrives too slowly: 0 bytes in the last 2 s", options.floorWindow},
        {"a page that keeps coming, too slowly",
         RawServer::drip(head(lengthField(1'000'000)), std::string(400, 'x'), 100ms), totalLimit,
         "the page took longer than 6 s", totalLimit.totalTimeout},
        {"redirects that keep coming, slowly",
         [](RawConnection& connection) {
             connection.readRequest();
             if (connection.pause(200ms))
                 connection.send(
                     "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
         },
         [&] {
             resolve::FetchOptions limited = totalLimit;
             limited.floorBytes = 1;
             limited.maxRedirects = 1000;
             return limited;
         }(),
         "the page took longer than 6 s", totalLimit.totalTimeout},
        {"header fields without end",
         RawServer::drip("HTTP/1.1 200 OK\r\n", "X-Flood: " + std::string(1000, 'a') + "\r\n", 0ms),
         options, "the server sends more than 300 KiB of header fields", options.floorWindow},
        {"trailer fields without end",
         RawServer::drip(head("Transfer-Encoding: chunked\r\n") + "2\r\nok\r\n0\r\n",
                         "X-Trailer: " + std::string(1000, 'b') + "\r\n", 0ms),
         options, "the server sends more than 300 KiB of header fields", options.floorWindow},
        {"a coding that was not offered",
         RawServer::answerThenHold(head("Content-Encoding: gzip, zstd\r\n" + lengthField(9))),
         options, "the server encodes the page as zstd, which was not offered",
         options.floorWindow},
        {"an unknown coding, whose name begins with an offered one",
         RawServer::answerThenHold(head("Content-Encoding: brotli\r\n" + lengthField(9))), options,
         "the server encodes the page as brotli, which was not offered", options.floorWindow},
        // What the server names is quoted, but nothing of it acts on the terminal that shows it.
        {"a coding named with ESC and BEL, which retitle and clear a terminal",
         RawServer::answerThenHold(head("Content-Encoding: \x1b]0;owned\x07\x1b[2J\r\n")), options,
         "the server encodes the page as \\x1b]0;owned\\x07\\x1b[2J, which was not offered",
         options.floorWindow},
        {"a coding named with CR, C1 controls and bytes that are not UTF-8",
         RawServer::answerThenHold(head("Content-Encoding: a\rb\xc2\x9b"
                                        "2J\x9b\xff\xe4\xb8\xad\r\n")),
         options,
         "the server encodes the page as a\\x0db\\xc2\\x9b"
         "2J\\x9b\\xff\xe4\xb8\xad, which was not "
         "offered",
         options.floorWindow},
        {"a long coding name, cut short",
         RawServer::answerThenHold(head("Content-Encoding: " + std::string(100, 'z') + "\r\n")),
         options, "the server encodes the page as " + std::string(40, 'z') + "..., which",
         options.floorWindow},
        {"invalid UTF-8 that its replacement makes too large",
         RawServer::answer(head(lengthField(500'000)) + std::string(500'000, '\xFF')), options,
         "the page is larger than 1 MiB once its invalid UTF-8 bytes are replaced, the most that "
         "is read",
         options.floorWindow},
        {"a body without end", RawServer::drip(head(), std::string(64 << 10, 'x'), 0ms), options,
         "the page is larger than 1 MiB, the most that is read", options.floorWindow},
        {"a gzip bomb", bomb("gzip"), options,
         "the page is larger than 1 MiB, the most that is read", options.floorWindow},
        {"a deflate bomb", bomb("deflate"), options,
         "the page is larger than 1 MiB, the most that is read", options.floorWindow},
        {"a br bomb", bomb("br"), options, "the page is larger than 1 MiB, the most that is read",
         options.floorWindow},
        {"a length above the limit", RawServer::answerThenHold(head(lengthField(2000000))), options,
         "the server announces a page of 2000000 bytes; the most that is read is 1 MiB",
         options.floorWindow},
    };
    struct Outcome {
        std::string failure;
        std::chrono::steady_clock::duration took{};
    };
    std::vector<Outcome> outcomes(std::size(cases));
    {
        std::vector<std::unique_ptr<RawServer>> servers;
        std::vector<std::thread> rows;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            servers.push_back(std::make_unique<RawServer>(cases[i].script));
            rows.emplace_back([&, i, url = servers.back()->url("/")] {
                const auto start = std::chrono::steady_clock::now();
                try {
                    resolve::fetchWatchPage(url, "sessionid=5ecret", cases[i].options);
                } catch (const resolve::Error& e) {
                    outcomes[i].failure = e.what();
                }
                outcomes[i].took = std::chrono::steady_clock::now() - start;
            });
        }
        for (std::thread& row : rows) row.join();
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string& failure = outcomes[i].failure;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure.rfind("cannot fetch http://127.0.0.1:", 0), 0u) << failure;
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_EQ(failure.find("5ecret"), std::string::npos) << failure;
        EXPECT_EQ(failure, resolve::printable(failure)) << "a character acts on a terminal";
        EXPECT_LT(outcomes[i].took, c.endsBy + 2 * c.options.floorWindow);
    }
}

// Each limit at exactly its value, and one byte over: the page's bytes however they arrive and
// once they are repaired, the length announced, the header and trailer fields, the redirects.
TEST(FetchLimits, EachHoldsAtItsValueAndFailsOneByteOver) {
    const std::size_t most = small.maxPageBytes;
    const std::size_t mostHeaderBytes = 300 << 10;
    // What a row serves `over` bytes or redirects past its limit, and the page as it reads.
    struct Served {
        RawServer::Script script;
        std::string page;
    };
    auto answer = [](const std::string& response, const std::string& page) {
        return Served{RawServer::answer(response), page};
    };
    const struct {
        const char* name;
        std::function<Served(std::size_t over)> serve;
        std::string failure;
    } cases[] = {
        {"a page with its length",
         [&](std::size_t over) {
             const std::string page(most + over, 'p');
             return answer(head(lengthField(page.size())) + page, page);
         },
         "the server announces a page of 1048577 bytes; the most that is read is 1 MiB"},
        {"a page without a length",
         [&](std::size_t over) {
             const std::string page(most + over, 'p');
             return answer(head() + page, page);
         },
         "the page is larger than 1 MiB, the most that is read"},
        {"a chunked page",
         [&](std::size_t over) {
             const std::string page(most + over, 'p');
             return answer(head("Transfer-Encoding: chunked\r\n") + chunked(page, 100'000), page);
         },
         "the page is larger than 1 MiB, the most that is read"},
        {"a page in gzip",
         [&](std::size_t over) {
             const std::string page(most + over, 'p');
             const std::string body = fake::gzip(page);
             return answer(head("Content-Encoding: gzip\r\n" + lengthField(body.size())) + body,
                           page);
         },
         "the page is larger than 1 MiB, the most that is read"},
        {"invalid bytes whose replacements fill the page",
         [&](std::size_t over) {
             const std::string body =
                 std::string(most / 3, '\xFF') + std::string(most % 3 + over, 'p');
             std::string page;
             for (std::size_t i = 0; i < most / 3; ++i) page += "\xEF\xBF\xBD";
             page += std::string(most % 3 + over, 'p');
             return answer(head(lengthField(body.size())) + body, page);
         },
         "the page is larger than 1 MiB once its invalid UTF-8 bytes are replaced"},
        {"a sequence cut short by the end of the page",
         [&](std::size_t over) {
             const std::string text(most - 3 + over, 'p');
             return answer(head(lengthField(text.size() + 1)) + text + "\xE4",
                           text + "\xEF\xBF\xBD");
         },
         "the page is larger than 1 MiB once its invalid UTF-8 bytes are replaced"},
        {"header fields",
         [&](std::size_t over) {
             const std::string status = "HTTP/1.1 200 OK\r\n" + lengthField(2);
             return answer(status + fieldsOf(mostHeaderBytes + over - status.size() - 2) + "\r\nok",
                           "ok");
         },
         "more than 300 KiB of header fields"},
        {"trailer fields",
         [&](std::size_t over) {
             // libcurl passes on no blank line after the trailers.
             const std::string status = head("Transfer-Encoding: chunked\r\n");
             return answer(status + "2\r\nok\r\n0\r\n" +
                               fieldsOf(mostHeaderBytes + over - status.size()) + "\r\n",
                           "ok");
         },
         "the server sends more than 300 KiB of header fields"},
        {"redirects",
         [&](std::size_t over) {
             const long hops = small.maxRedirects + static_cast<long>(over);
             return Served{[hops](RawConnection& connection) {
                               const std::string request = connection.readRequest();
                               const long at = std::stol(request.substr(5));  // "GET /N "
                               connection.send(at < hops ? "HTTP/1.1 302 Found\r\nLocation: /" +
                                                               std::to_string(at + 1) +
                                                               "\r\nConnection: close\r\n" +
                                                               lengthField(0) + "\r\n"
                                                         : head(lengthField(4)) + "page");
                           },
                           "page"};
         },
         "it redirects more than 10 times, the most that is followed"},
    };
    for (const auto& c : cases) {
        for (const std::size_t over : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (over == 0 ? ", at the limit" : ", one past it"));
            const Served served = c.serve(over);
            RawServer server(served.script);
            try {
                const resolve::WatchPage page =
                    resolve::fetchWatchPage(server.url("/0"), "sessionid=1", small);
                EXPECT_EQ(over, 0u) << "the page was read";
                EXPECT_TRUE(page.text == served.page) << "the page differs";
            } catch (const resolve::Error& e) {
                EXPECT_EQ(over, 1u) << e.what();
                EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
            }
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
