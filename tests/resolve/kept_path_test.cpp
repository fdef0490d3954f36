/*
 * Tests KeptPath, a keeper that resolve::grammar::read fills into a HydratedData. It keeps only
 * the members on the way from anyVideo down to the stream lists and drops everything else. The
 * data is populated through a generator that runs the reader and reports success when no fault
 * comes back; keptOf then writes the data back as JSON with a rapidjson Writer. The tests check
 * what is kept, that too many kept members and elements raise a resolve::Error, and that numbers
 * read the same in the C locale and in a locale with a decimal comma.
 */
#include "resolve/kept_path.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "resolve/error.h"
#include "resolve/hydration_grammar.h"

namespace {

// What the kept path keeps of `json`, written back as JSON.
std::string keptOf(std::string_view json) {
    resolve::HydratedData data;
    // The generator builds the KeptPath over the data that Populate hands it, and returns true
    // only when read reports no fault.
    auto generate = [&](resolve::HydratedData& out) {
        resolve::KeptPath kept(out);
        return !resolve::grammar::read(json, kept);
    };
    data.Populate(generate);
    rapidjson::StringBuffer written;
    rapidjson::Writer<rapidjson::StringBuffer> writer(written);
    // The expected texts show kept numbers as 3.0 and 1.0, as the writer writes them.
    data.Accept(writer);
    return written.GetString();
}

// The path down to the stream lists, around `inside`.
std::string onPath(const std::string& inside) {
    // Seven objects open on the way and seven braces close them, so `inside` becomes the value of
    // dynamic_video.
    return R"({"anyVideo":{"gidInformation":{"packerData":{"video":{"videoResource":{"dash":{)"
           R"("dynamic_video":)" +
           inside + "}}}}}}}";
}

TEST(KeptPath, KeepsWhatTheStreamWalkReadsAndNothingElse) {
    // Everything off the path goes. A member on the path whose value is the wrong kind of
    // container keeps the container empty. A kept value holds nothing of what was inside it, and a
    // root array keeps no element.
    const struct {
        const char* name;
        std::string json;
        std::string kept;
    } cases[] = {
        {"members off the path",
         R"({"a":1,"anyVideo":{"b":[2],"gidInformation":{"c":{},"packerData":3}},"d":"e"})",
         R"({"anyVideo":{"gidInformation":{"packerData":3.0}}})"},
        {"the streams",
         onPath(R"({"x":1,"dynamic_audio_list":[{"main_url":"YQ==","y":2},3],)"
                R"("dynamic_video_list":[{"definition":"720p","z":[],"main_url":"Yg=="}]})"),
         onPath(R"({"dynamic_audio_list":[{"main_url":"YQ=="},3.0],)"
                R"("dynamic_video_list":[{"definition":"720p","main_url":"Yg=="}]})")},
        {"a container of the wrong kind stays, empty", R"({"anyVideo":[{"gidInformation":{}}]})",
         R"({"anyVideo":[]})"},
        {"a list that is an object stays, empty",
         onPath(R"({"dynamic_video_list":{"definition":"720p"}})"),
         onPath(R"({"dynamic_video_list":{}})")},
        {"a kept value keeps nothing inside it",
         onPath(R"({"dynamic_video_list":[{"definition":{"a":1},"main_url":[1]}]})"),
         onPath(R"({"dynamic_video_list":[{"definition":{},"main_url":[]}]})")},
        {"repeated names are all kept", R"({"anyVideo":1,"anyVideo":{"x":2}})",
         R"({"anyVideo":1.0,"anyVideo":{}})"},
        {"names are compared decoded", R"({"any\u0056ideo":true})", R"({"anyVideo":true})"},
        {"undefined on the path", R"({"anyVideo":undefined})", R"({"anyVideo":[]})"},
        {"a root array keeps no element", "[1,2]", "[]"},
        {"a root string", R"("s")", R"("s")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keptOf(c.json), c.kept);
    }
}

// Kept values cost memory that the text does not show: an empty element takes three bytes of
// text and far more kept. Their number is bounded, wherever they stand on the path.
TEST(KeptPath, HoldsAtMostTenThousandMembersAndElements) {
    auto repeated = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += (i == 0 ? "" : ",") + piece;
        return out;
    };
    // The seven members from anyVideo to dynamic_video plus dynamic_video_list count against
    // maxKept. So maxKept - 8 elements bring the total to exactly maxKept, while maxKept elements
    // pass it.
    const std::size_t onTheWay = 8;  // the path's members and the list
    const struct {
        const char* name;
        std::string json;
        bool fits;
    } cases[] = {
        {"a list at the limit",
         onPath(R"({"dynamic_video_list":[)" +
                repeated("{}", resolve::KeptPath::maxKept - onTheWay) + "]}"),
         true},
        {"a list past it",
         onPath(R"({"dynamic_video_list":[)" + repeated("{}", resolve::KeptPath::maxKept) + "]}"),
         false},
        {"repeated names past it",
         "{" + repeated(R"("anyVideo":{})", resolve::KeptPath::maxKept + 1) + "}", false},
        {"dropped values do not count",
         onPath(R"({"other":[)" + repeated("{}", 3 * resolve::KeptPath::maxKept) + "]}"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fits) {
            EXPECT_NO_THROW(keptOf(c.json));
            continue;
        }
        // Only a resolve::Error with this exact message passes. No throw adds a failure, and any
        // other exception fails the test through gtest's own handler.
        try {
            keptOf(c.json);
            ADD_FAILURE() << "kept";
        } catch (const resolve::Error& e) {
            EXPECT_STREQ(e.what(),
                         "the page's hydration data holds more than 10000 members and list "
                         "elements on the way to the streams; a watch page holds a few dozen");
        }
    }
}

// A locale that writes numbers with a decimal comma: one that is installed, or else one made
// from the system's locale sources (Debian's locales package) in a folder of the test's own.
// Empty where there is neither.
std::string decimalCommaLocale(const std::filesystem::path& folder) {
    // setlocale returns null for a name that cannot be loaded and otherwise sets that name, so a
    // name returned here stays set for the caller.
    static constexpr const char* names[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
    for (const char* name : names)
        if (std::setlocale(LC_NUMERIC, name) != nullptr) return name;
    const std::string made = (folder / names[0]).string();
    // localedef compiles the locale into the test's folder, with -c to write it despite warnings.
    // Its exit status goes unchecked; the setlocale below shows whether it worked.
    const std::string command = "localedef -c -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1) return "";
    // LOCPATH makes the C library look for locales in the folder.
    setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_NUMERIC, names[0]) != nullptr ? names[0] : "";
}

// Numbers are kept as JSON writes them, whatever the locale says of the decimal point (Qt sets
// the locale from the environment); one that no double holds becomes the nearest one that does.
TEST(KeptPath, ReadsNumbersAsJsonWritesThemInAnyLocale) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Values past a double's range go to the nearest one: 0.0000001e317 is 1e310, past the largest
    // finite double, so infinity; 12345e-330 is about 1.2e-326, below the smallest subnormal, so
    // zero; 1e-310 is subnormal and survives.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"2.5", 2.5},
        {"-0.5e3", -500},
        {"1E-2", 0.01},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"1e-310", 1e-310},
        {"1e400", infinity},
        {"-1e400", -infinity},
        {"0.0000001e317", infinity},
        {"1e99999999999999999999", infinity},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"12345e-330", 0.0},
        {"1e-99999999999999999999", 0.0},
        {"Infinity", infinity},
        {"-Infinity", -infinity},
    };
    // Repeated names are all kept, so one text keeps every number.
    std::string json;
    // Each number becomes one more anyVideo member of a single object, in case order, so members
    // and cases pair up by position.
    for (const auto& c : cases)
        json += std::string(json.empty() ? "{" : ",") + R"("anyVideo":)" + c.text;
    json += "}";
    // An ASSERT inside the lambda returns from the lambda alone, so the locale cleanup below still
    // runs.
    auto expectKept = [&] {
        resolve::HydratedData data;
        auto generate = [&](resolve::HydratedData& out) {
            resolve::KeptPath kept(out);
            return !resolve::grammar::read(json, kept);
        };
        data.Populate(generate);
        ASSERT_TRUE(data.IsObject());
        ASSERT_EQ(data.MemberCount(), std::size(cases));
        auto member = data.MemberBegin();
        for (const auto& c : cases) {
            const double kept = (member++)->value.GetDouble();
            EXPECT_EQ(kept, c.value) << c.text;
            // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is compared on its own; this
            // is how "-1e-400" must keep its minus.
            EXPECT_EQ(std::signbit(kept), std::signbit(c.value)) << c.text;
        }
    };
    expectKept();

    // The process id keeps apart the folders of test runs that go at the same time.
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) /
                                         ("mirrodane-locales-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string locale = decimalCommaLocale(folder);
    if (!locale.empty()) {
        SCOPED_TRACE("LC_NUMERIC=" + locale);
        // Under a decimal comma strtod stops at the '.', giving 2.0, which shows the locale took
        // effect before the second read.
        EXPECT_EQ(std::strtod("2.5", nullptr), 2.0) << "the locale reads a decimal comma";
        expectKept();
    }
    // The locale, LOCPATH and the folder are restored before GTEST_SKIP, which returns from the
    // test.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
    if (locale.empty())
        GTEST_SKIP() << "no locale with a decimal comma is installed, and none could be made "
                        "with localedef (Debian's locales package has the sources); the numbers "
                        "were read in the C locale only";
}

}  // namespace
