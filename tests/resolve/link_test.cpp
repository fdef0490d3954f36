#include "resolve/link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resolve/error.h"
#include "resolve/fetch.h"
#include "resolve/transfer.h"

namespace {

using resolve::Link;
using resolve::readLink;

struct LinkCase {
    std::string_view base;     // empty: the input is a link the user pasted
    std::string_view input;    // a link, or a redirect's Location relative to the base
    std::string_view sent;     // what a browser requests; empty when refused
    std::string_view refused;  // part of the reason it is refused
};

// Each row's expectation comes from a WHATWG URL parser, with links refused that hold a control
// character or a user part, or that are not http or https.
constexpr LinkCase linkCases[] = {
#include "link_cases.inc"
};

// Rows that the generator's parser reads by the IDNA tables before Unicode 15.1, where capital
// sharp s became sharp s instead of "ss"; the URL standard follows the current tables.
constexpr LinkCase currentIdnaCases[] = {
    {"", "https://\u1E9E.example/", "https://xn--zca.example/", ""},
    {"", "https://\u00DF.example/", "https://xn--zca.example/", ""},
    {"", "http://STRA\u1E9EE.example/x", "http://xn--strae-oqa.example/x", ""},
    {"https://a.example/", "//\u1E9E.example/p", "https://xn--zca.example/p", ""},
};

TEST(ReadLink, ReadsLinksAndRedirectsAsABrowserDoes) {
    std::vector<LinkCase> cases(std::begin(linkCases), std::end(linkCases));
    cases.insert(cases.end(), std::begin(currentIdnaCases), std::end(currentIdnaCases));
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "base \"" << c.base << "\", input \"" << c.input << "\"");
        const Link base = c.base.empty() ? Link{} : readLink(c.base);
        const Link* relativeTo = c.base.empty() ? nullptr : &base;
        try {
            const Link link = readLink(c.input, relativeTo);
            EXPECT_EQ(link.text(), c.sent);
            // libcurl must read the same link from its text, or the request could go elsewhere;
            // an empty query's "?" is left out, as some versions of libcurl cannot send it.
            std::string handed(c.sent);
            if (link.query == "") handed.pop_back();
            EXPECT_EQ(resolve::detail::checkedText(link), handed);
        } catch (const resolve::LinkError& e) {
            EXPECT_NE(std::string_view(e.what()).find(c.refused), std::string_view::npos)
                << e.what();
            EXPECT_TRUE(c.sent.empty()) << "refused: " << e.what();
        }
    }
}

// A link that the parser would never make, to show that a difference between the two readings
// stops the request: each holds a character in a part where libcurl takes it as a delimiter, or
// a host that libcurl decodes.
TEST(CheckedText, RefusesALinkThatTheHttpClientReadsDifferently) {
    auto link = [](std::string host, std::vector<std::string> segments,
                   std::optional<std::string> query = std::nullopt) {
        return Link{false, std::move(host), std::nullopt, std::move(segments), std::move(query)};
    };
    const struct {
        const char* name;
        Link link;
    } cases[] = {
        {"a user part in the host", link("alice@127.0.0.2", {"x"})},
        {"a path in the host", link("a.example/b", {"x"})},
        {"a port in the host", link("a.example:8080", {"x"})},
        // Only the host differs.
        {"an empty port after the host", link("a.example:", {"x"})},
        {"a percent-encoded host, which libcurl decodes", link("a%41.example", {"x"})},
        {"a query in the path", link("a.example", {"x?y=1"})},
        {"a fragment in the path", link("a.example", {"x#y"})},
        {"a fragment in the query", link("a.example", {"x"}, "y#z")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            resolve::detail::checkedText(c.link);
            ADD_FAILURE() << c.link.text() << " was accepted";
        } catch (const resolve::Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "cannot fetch " + c.link.text() +
                          ": the HTTP client reads the link differently from a browser");
        }
    }
}

// What readLink refuses reaches the fetch's report as it stands, and a password does not.
TEST(ReadLink, AFetchNamesTheLinksFaultWithoutAUserPart) {
    const struct {
        const char* link;
        const char* message;
    } cases[] = {
        {"输入链接",
         "the link is not an absolute http or https URL (no scheme, such as https://, begins it)"},
        {"http://alice:hunter2@127.0.0.1:8080/watch",
         "the link holds a user name or password (before an \"@\"), which a watch page's link "
         "never has"},
        {"ftp://a.com/x", "the link's scheme is ftp; only http and https links can be fetched"},
        {"http://a.com:99999/",
         "the link is not an absolute http or https URL (the port is above 65535)"},
    };
    for (const auto& c : cases) {
        try {
            resolve::fetchWatchPage(c.link, "");
            ADD_FAILURE() << c.link << " was accepted";
        } catch (const resolve::Error& e) {
            EXPECT_STREQ(e.operation(), "fetchWatchPage");
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
