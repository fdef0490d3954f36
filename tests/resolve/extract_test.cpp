/*
 * Tests findHydrationText, which captures what follows the window._SSR_HYDRATED_DATA= marker up to
 * the first "</script" on the same line. Tests extractHydratedData, which parses that capture as
 * JSON, rewrites undefined, keeps only the path to the streams and throws resolve::Error with a
 * message on failure. Table cases each pin one rule. Two randomized tests compare the functions
 * with RE2 and with a plain reference over many generated inputs. Fixed seeds let any failure be
 * replayed.
 */
#include "resolve/extract.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reference_extraction.h"
#include "resolve/error.h"
#include "resolve/streams.h"
#include "watch_page.h"

namespace {

using resolve::extractHydratedData;
using resolve::findHydrationText;

// Each case gives a page and the expected capture, or std::nullopt when nothing may match.
TEST(FindHydrationText, CapturesUpToTheFirstScriptEndOnTheMarkersLine) {
    const struct {
        const char* name;
        std::string page;
        std::optional<std::string> captured;
    } cases[] = {
        {"plain", "<script>window._SSR_HYDRATED_DATA={\"a\":1}</script>", "{\"a\":1}"},
        {"first script end counts", "window._SSR_HYDRATED_DATA=1</script>2</script>", "1"},
        {"empty capture", "window._SSR_HYDRATED_DATA=</script>", ""},
        {"carriage return is no line end", "window._SSR_HYDRATED_DATA=a\rb</script>", "a\rb"},
        {"the dot matches any character", "windowX_SSR_HYDRATED_DATA=1</script", "1"},
        {"the dot does not match a line feed", "window\n_SSR_HYDRATED_DATA=1</script",
         std::nullopt},
        {"no script end on the line", "window._SSR_HYDRATED_DATA={\"a\":\n1}</script>",
         std::nullopt},
        {"a marker without an end is passed over",
         "window._SSR_HYDRATED_DATA=1\nwindow._SSR_HYDRATED_DATA=2</script>", "2"},
        {"the first complete match counts",
         "window._SSR_HYDRATED_DATA=1</script>\nwindow._SSR_HYDRATED_DATA=2</script>", "1"},
        {"case-sensitive marker", "window._ssr_hydrated_data=1</script>", std::nullopt},
        {"case-sensitive script end", "window._SSR_HYDRATED_DATA=1</SCRIPT>", std::nullopt},
        {"marker without window", "self._SSR_HYDRATED_DATA=1</script>", std::nullopt},
        {"no marker", "<html></html>", std::nullopt},
        {"semicolon is captured", "window._SSR_HYDRATED_DATA={};</script>", "{};"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = findHydrationText(c.page);
        // On a mismatch ASSERT ends the test here, so *c.captured is never read when it holds
        // nothing.
        ASSERT_EQ(found.has_value(), c.captured.has_value());
        if (found) {
            EXPECT_EQ(*found, *c.captured);
        }
    }
}

// The dot between "window" and the name is one character of any width, found by reading back
// from the name: as many bytes as its first byte says.
TEST(FindHydrationText, TheDotMatchesOneCharacterOfEveryWidth) {
    // In UTF-8 these take two, three and four bytes. A doubled character must not match, since the
    // dot stands for exactly one character.
    for (const std::string character : {"é", "中", "😀"}) {
        SCOPED_TRACE(character);
        EXPECT_EQ(findHydrationText("window" + character + "_SSR_HYDRATED_DATA=1</script"), "1");
        EXPECT_EQ(
            findHydrationText("window" + character + character + "_SSR_HYDRATED_DATA=1</script"),
            std::nullopt);
    }
}

// The search must agree with a regular-expression engine on the pattern it stands for, on pages
// built from the fragments that matter to it.
TEST(FindHydrationText, AgreesWithTheRegularExpression) {
    // With RE2's default options the dot matches no line feed and matching is case-sensitive. The
    // lazy (.*?) stops at the first "</script", which is the rule the table above checks.
    const RE2 pattern("window._SSR_HYDRATED_DATA=(.*?)</script");
    ASSERT_TRUE(pattern.ok());
    const std::string fragments[] = {
        "window", ".", "_SSR_HYDRATED_DATA=",       "</script", "</scrip", "\n", "\r", "x",
        "中",     "=", "window._SSR_HYDRATED_DATA="};
    // The fixed seed makes every run build the same pages, so a failing page can be reproduced.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(fragments) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    // Each page holds 0 to 24 fragments. Near misses such as "</scrip", line ends and a ready-made
    // marker make both matching and non-matching pages common.
    for (int round = 0; round < 20000; ++round) {
        std::string page;
        for (int n = length(random); n > 0; --n) page += fragments[pick(random)];
        re2::StringPiece expected;
        const bool matched = RE2::PartialMatch(page, pattern, &expected);
        const auto found = findHydrationText(page);
        ASSERT_EQ(found.has_value(), matched) << page;
        if (matched) {
            ASSERT_EQ(*found, std::string_view(expected.data(), expected.size())) << page;
        }
    }
}

// Wraps JSON in the form findHydrationText finds, so these tests reach the JSON stage.
std::string inPage(std::string_view json) {
    return "<script>window._SSR_HYDRATED_DATA=" + std::string(json) + "</script>";
}

// Returns the error message, or "" when extraction succeeds. Every resolve::Error must name
// extractHydratedData as its operation; exceptions of other types pass through and fail the test.
std::string failureOf(std::string_view page) {
    try {
        extractHydratedData(page);
    } catch (const resolve::Error& e) {
        EXPECT_STREQ(e.operation(), "extractHydratedData");
        return e.what();
    }
    return "";
}

// A null failure means the text must be accepted; otherwise the given words must appear somewhere
// in the message.
TEST(ExtractHydratedData, AcceptsJsonWithTheThreeNumberNamesAndNothingElse) {
    const struct {
        const char* name;
        std::string json;
        const char* failure;  // part of the message, or null when the text is accepted
    } cases[] = {
        {"object", R"({"a":[1,-2.5e3,true,false,null,"s"]})", nullptr},
        {"white space around", " \t\r{} \t", nullptr},
        {"NaN and the infinities", "[NaN,Infinity,-Infinity]", nullptr},
        {"scalar root", "5", nullptr},
        {"number too large for a double", R"({"a":1e400,"b":-123456789012345678901234567890e300})",
         nullptr},
        {"lone surrogate escapes", R"({"a":"\ud800","b":"\udc00x","c":"\ud83d\ude00"})", nullptr},
        {"escaped backslash before u", R"({"a":"\\ud800"})", nullptr},
        {"Inf", "[Inf]", "Inf is not a number"},
        {"-Inf", "[-Inf]", "-Inf is not a number"},
        {"-NaN", "[-NaN]", "-NaN is not a number"},
        {"lower-case nan", "[nan]", "not valid JSON"},
        {"semicolon after the value", "{};", "more text follows the value"},
        {"NUL after the value", std::string("{}\0{}", 5), "more text follows the value"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "not valid JSON"},
        {"empty", "", "not valid JSON"},
        {"trailing comma", "[1,]", "not valid JSON"},
        {"single quotes", "{'a':1}", "not valid JSON"},
        {"leading zero", "[01]", "not valid JSON"},
        {"control character in a string", "[\"a\tb\"]", "not valid JSON"},
        {"bad escape", R"(["\x41"])", "not valid JSON"},
        {"unclosed", R"({"a":[1,2)", "not valid JSON"},
        {"unclosed string past a 16-byte boundary", R"({"anyVidripty]}})", "not valid JSON"},
        {"big number beside a real fault", R"([1e400,})", "not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failure = failureOf(inPage(c.json));
        if (c.failure == nullptr)
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    }
}

// Byte 7 is the quote that opens "b", counting from 0 within the JSON and not within the page
// around it.
TEST(ExtractHydratedData, ReportsWhereTheJsonBreaks) {
    EXPECT_EQ(failureOf(inPage(R"({"a":1 "b":2})")),
              "the page's hydration data is not valid JSON: Missing a comma or '}' after an object "
              "member (at byte 7 of the data)");
}

TEST(ExtractHydratedData, FailsWithAHintWhenThePageHoldsNoData) {
    // A page with no marker at all must get a message saying so and mentioning the cookie.
    const std::string failure = failureOf("<html><body>请登录</body></html>");
    EXPECT_NE(failure.find("holds no hydration data"), std::string::npos);
    EXPECT_NE(failure.find("cookie"), std::string::npos);
    // The capture cannot cross a line feed.
    EXPECT_NE(failureOf("window._SSR_HYDRATED_DATA={\n}</script>").find("no hydration data"),
              std::string::npos);
}

TEST(ExtractHydratedData, NamesTheStatusOfAPageWithoutDataWhereItWasNot2xx) {
    const struct {
        long status;
        const char* named;  // in the message, or null
    } cases[] = {
        {200, nullptr},
        {204, nullptr},
        {302, " (the server answered with HTTP status 302): "},
        {400, " (the server answered with HTTP status 400): "},
        {404, " (the server answered with HTTP status 404): "},
        {500, " (the server answered with HTTP status 500): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        try {
            // Only a status outside 200 to 299 is named in the message. Here 200 and 204 must not
            // mention a status, and 302 must contain " (the server answered with HTTP status 302):
            // ".
            extractHydratedData(resolve::WatchPage{"<html>请登录</html>", c.status});
            ADD_FAILURE() << "extracted";
        } catch (const resolve::Error& e) {
            const std::string failure = e.what();
            // rfind at position 0 tests that the message starts with this text.
            EXPECT_EQ(failure.rfind("the page holds no hydration data", 0), 0u) << failure;
            EXPECT_EQ(failure.find("status") != std::string::npos, c.named != nullptr) << failure;
            if (c.named != nullptr) {
                EXPECT_NE(failure.find(c.named), std::string::npos) << failure;
            }
        }
        // A page with data is read whatever its status.
        EXPECT_NO_THROW(extractHydratedData(resolve::WatchPage{fake::samplePage(), c.status}));
    }
}

TEST(ExtractHydratedData, TurnsEveryUndefinedIntoAnEmptyArray) {
    const auto data = extractHydratedData(inPage(
        R"({"anyVideo":{"gidInformation":undefined,"x":1},"anyVideo":"a undefinedundefined b"})"));
    // Of the two anyVideo members the data keeps both; the text of the last one was rewritten.
    ASSERT_TRUE(data.IsObject());
    ASSERT_EQ(data.MemberCount(), 2u);
    const auto& first = data.MemberBegin()->value;
    ASSERT_TRUE(first.IsObject());
    EXPECT_TRUE(first["gidInformation"].IsArray());
    // Inside a string each "undefined" becomes "[]" as well, so "a undefinedundefined b" reads "a
    // [][] b".
    EXPECT_EQ(std::string((data.MemberBegin() + 1)->value.GetString()), "a [][] b");
    // A value that is undefined on its own becomes an array, which is valid JSON.
    EXPECT_EQ(failureOf(inPage("[undefined,undefined]")), "");
}

// The sample page holds a user member and more fields than the path needs. After extraction the
// root holds only anyVideo, with one member, and each of the three streams keeps two members.
TEST(ExtractHydratedData, KeepsOnlyThePathToTheStreams) {
    const auto data = extractHydratedData(fake::samplePage());
    const auto& root = data.GetObject();
    ASSERT_EQ(root.MemberCount(), 1u) << "the user member is dropped";
    const auto& streams = data["anyVideo"]["gidInformation"]["packerData"]["video"]["videoResource"]
                              ["dash"]["dynamic_video"];
    ASSERT_EQ(data["anyVideo"].MemberCount(), 1u);
    ASSERT_EQ(streams["dynamic_video_list"].Size(), 3u);
    const auto& stream = streams["dynamic_video_list"][1];
    EXPECT_EQ(stream.MemberCount(), 2u) << "definition and main_url only";
    EXPECT_STREQ(stream["definition"].GetString(), "720p");
}

TEST(ExtractHydratedData, SurvivesAMillionNestedBrackets) {
    // A million brackets opened and closed under a member off the stream path must be accepted. A
    // million left open must fail as invalid JSON rather than end the process.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    EXPECT_EQ(failureOf(inPage(R"({"other":)" + deep + "}")), "");
    EXPECT_NE(failureOf(inPage(std::string(1'000'000, '['))).find("not valid JSON"),
              std::string::npos);
}

TEST(ExtractHydratedData, CountsTheBytesOfTheDataAsItStands) {
    // Each "undefined" before the fault counts with its nine bytes.
    EXPECT_EQ(failureOf(inPage(R"([undefined,"undefined",undefined x])")),
              "the page's hydration data is not valid JSON: Missing a comma or ']' after an "
              "array element (at byte 33 of the data)");
}

// The one pass must agree with the plain reference (every "undefined" rewritten, then a full
// parse, then the walk) on the outcome and on every failure message, on texts built from the
// pieces of JSON that matter to either, most of them broken somewhere. Among them, objects in
// dropped arrays, closed by runs of brackets, right or wrong.
TEST(ExtractHydratedData, AgreesWithThePlainReference) {
    // The pieces as they stand in the text, one a line; then a NUL byte and a byte-order mark.
    std::vector<std::string> pieces;
    // Each line of the raw string is one piece, including a lone quote, a lone backslash, a single
    // space and a tab inside quotes.
    std::istringstream lines(R"([
]
{
}
,
:
 
"x":
"anyVideo":
"gidInformation":
"a\u0062":
"any\u0056ideo":
1
-0.5e3
1e400
-1234567890123456789012
01
1.
1e
"s"
"\ud800"
"\ud800\u0041"
"\udc00"
"\n"
"	"
"
\
\u
\ud83d\ude00
null
nul
true
tr
NaN
Na
-Inf
Infinity
-Infinity
Infinit
.5
e5
E400
undefined
"undefined"
"a undefined b"
\undefined
nundefined
trundefined
undefine
[]
{}
[[[[
]]]]
[[
]]
]]]
[{"x":[
[[{"x":[[)");
    for (std::string line; std::getline(lines, line);) pieces.push_back(line);
    // std::string(1, '\0') is needed because a "\0" literal would convert to an empty std::string.
    pieces.insert(pieces.end(), {std::string(1, '\0'), "\xEF\xBB\xBF"});
    std::mt19937 random(1215);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 30);
    for (int round = 0; round < 50000; ++round) {
        // Even rounds open an object with an anyVideo member and odd rounds an array; every round
        // then adds 1 to 30 random pieces.
        std::string text = round % 2 == 0 ? "{\"anyVideo\":" : "[";
        for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
        // Both outcomes are strings compared whole, so the messages must agree as well as success
        // or failure. The text is printed on failure so it can be replayed.
        ASSERT_EQ(reference::libraryOutcome(text), reference::outcome(text)) << text;
    }
    // The sample page, whole and cut short at every few bytes.
    const std::string sample(*findHydrationText(fake::samplePage()));
    // Prefixes of 0, 7, 14 bytes and so on. The loop reaches the full sample only when its size is
    // a multiple of 7, and the check after the loop covers the whole sample.
    for (std::size_t size = 0; size <= sample.size(); size += 7) {
        const std::string_view text(sample.data(), size);
        ASSERT_EQ(reference::libraryOutcome(text), reference::outcome(text)) << text;
    }
    EXPECT_EQ(reference::libraryOutcome(sample), "kept; walk: " + fake::expectedPair() + "|");
}

}  // namespace
