#include "resolve/kept_path.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "resolve/error.h"
#include "resolve/hydration_grammar.h"

namespace {

// What the kept path keeps of `json`, written back as JSON.
std::string keptOf(std::string_view json) {
    resolve::HydratedData data;
    auto generate = [&](resolve::HydratedData& out) {
        resolve::KeptPath kept(out);
        return !resolve::grammar::read(json, kept);
    };
    data.Populate(generate);
    rapidjson::StringBuffer written;
    rapidjson::Writer<rapidjson::StringBuffer> writer(written);
    data.Accept(writer);
    return written.GetString();
}

// The path down to the stream lists, around `inside`.
std::string onPath(const std::string& inside) {
    return R"({"anyVideo":{"gidInformation":{"packerData":{"video":{"videoResource":{"dash":{)"
           R"("dynamic_video":)" +
           inside + "}}}}}}}";
}

TEST(KeptPath, KeepsWhatTheStreamWalkReadsAndNothingElse) {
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

}  // namespace
