/*
 * Checks how `resolveStreamLinks` walks the hydration data to its 720p video streams, and how
 * `decodeMainUrl` turns a Base64 `main_url` into text. String helpers build the JSON: `atPath`
 * nests a `dynamic_video` value at the fixed member path, `lists` builds the audio and video
 * lists, and `stream` gives one entry with a Base64 link. Each walk runs twice, on the fully
 * parsed document and on the part `extractHydratedData` keeps from a fake watch page, and both
 * runs must give the same pairs and failure text.
 */
#include "resolve/streams.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "resolve/error.h"
#include "resolve/extract.h"
#include "watch_page.h"

namespace {

using fake::base64;

// Wraps the given text as the value of `dynamic_video` under the fixed chain of members the walk
// follows. The result is a complete JSON object.
std::string atPath(std::string_view dynamicVideo) {
    return R"({"anyVideo":{"gidInformation":{"packerData":{"video":{"videoResource":{"dash":{)"
           R"("dynamic_video":)" +
           std::string(dynamicVideo) + "}}}}}}}";
}

std::string lists(std::string_view audios, std::string_view videos) {
    return R"({"dynamic_audio_list":[)" + std::string(audios) + R"(],"dynamic_video_list":[)" +
           std::string(videos) + "]}";
}

// The link is stored Base64-encoded, as the walk expects, so every walk case also passes through
// the decoder.
std::string stream(std::string_view definition, std::string_view url) {
    return R"({"definition":")" + std::string(definition) + R"(","main_url":")" + base64(url) +
           R"("})";
}

const std::string audios = R"({"main_url":")" + base64("https://a/first") + R"("},{"main_url":")" +
                           base64("https://a/second") + R"("})";

// Pairs reported before a failure stay here next to the failure text, so a case can check partial
// results.
struct Outcome {
    std::vector<std::string> pairs;
    std::string failure;
};

// Only `resolve::Error` is caught. Any other exception escapes and fails the test, rather than
// counting as an expected failure.
Outcome walk(const rapidjson::Value& data) {
    Outcome outcome;
    try {
        resolve::resolveStreamLinks(
            data, [&](const std::string& pair) { outcome.pairs.push_back(pair); });
    } catch (const resolve::Error& e) {
        outcome.failure = e.what();
    }
    return outcome;
}

// A definition counts only when it equals "720p", ignoring case: "720P" does, but "720p60", "720"
// and " 720p" do not. In the repeated-members case, `substr(1)` drops the leading brace of
// `atPath`, so a second "anyVideo" follows a null one in the same object and the last member of
// each name wins.
TEST(ResolveStreamLinks, WalksToEvery720pStream) {
    const struct {
        const char* name;
        std::string json;
        std::vector<std::string> pairs;
        std::string failure;  // part of the message; empty when the walk succeeds
    } cases[] = {
        {"one 720p among others",
         atPath(lists(audios, stream("360p", "https://v/360") + "," +
                                  stream("720p", "https://v/720") + "," +
                                  stream("1080p", "https://v/1080"))),
         {"https://v/720\nhttps://a/second"},
         ""},
        {"two 720p streams, in list order",
         atPath(lists(audios, stream("720p", "https://v/1") + "," + stream("720p", "https://v/2"))),
         {"https://v/1\nhttps://a/second", "https://v/2\nhttps://a/second"},
         ""},
        {"no 720p stream", atPath(lists(audios, stream("480p", "https://v/480"))), {}, ""},
        {"empty video list", atPath(lists(audios, "")), {}, ""},
        {"definition in any case, and nothing near it",
         atPath(lists(audios, stream("720P", "https://v/upper") + "," +
                                  stream("720p60", "https://v/60") + "," +
                                  stream("720", "https://v/bare") + "," +
                                  stream(" 720p", "https://v/space"))),
         {"https://v/upper\nhttps://a/second"},
         ""},
        {"a failure after a 720p stream keeps its pair",
         atPath(lists(audios, stream("720p", "https://v/720") + R"(,{"main_url":"QQ=="})")),
         {"https://v/720\nhttps://a/second"},
         "cannot read the video streams: dynamic_video_list[1] has no member \"definition\""},
        {"single audio stream fails before any video stream",
         atPath(lists(R"({"main_url":"QQ=="})", stream("720p", "https://v/720"))),
         {},
         "cannot find the audio stream: dynamic_audio_list has 1 element, and the audio stream is "
         "its second"},
        {"no audio stream", atPath(lists("", "")), {}, "dynamic_audio_list has 0 elements"},
        {"second audio element not an object",
         atPath(lists(R"({},[])", "")),
         {},
         "dynamic_audio_list[1] is an array, not an object"},
        {"second audio element without main_url",
         atPath(lists(R"({},{"url":"QQ=="})", "")),
         {},
         "dynamic_audio_list[1] has no member \"main_url\""},
        {"audio main_url not a string",
         atPath(lists(R"({},{"main_url":5})", "")),
         {},
         "dynamic_audio_list[1].main_url is a number, not a string"},
        {"video list not an array",
         atPath(R"({"dynamic_audio_list":[)" + audios + R"(],"dynamic_video_list":{}})"),
         {},
         "dynamic_video_list is an object, not an array"},
        {"video element not an object",
         atPath(lists(audios, "null")),
         {},
         "dynamic_video_list[0] is null, not an object"},
        {"definition not a string",
         atPath(lists(audios, R"({"definition":720})")),
         {},
         "dynamic_video_list[0].definition is a number, not a string"},
        {"720p stream without main_url",
         atPath(lists(audios, R"({"definition":"720p"})")),
         {},
         "dynamic_video_list[0] has no member \"main_url\""},
        {"720p main_url not Base64",
         atPath(lists(audios, R"({"definition":"720p","main_url":"QQ"})")),
         {},
         "dynamic_video_list[0].main_url is not valid Base64"},
        {"root not an object", "[]", {}, "the hydration data is an array, not an object"},
        {"first step missing",
         R"({"anyvideo":{}})",
         {},
         "cannot find the video's streams: the hydration data has no member \"anyVideo\""},
        {"inner step missing",
         R"({"anyVideo":{"gidInformation":{"packer":{}}}})",
         {},
         "anyVideo.gidInformation has no member \"packerData\""},
        {"inner step null",
         R"({"anyVideo":{"gidInformation":null}})",
         {},
         "anyVideo.gidInformation is null, not an object"},
        {"stream object not an object",
         atPath("\"x\""),
         {},
         "anyVideo.gidInformation.packerData.video.videoResource.dash.dynamic_video is a string, "
         "not an object"},
        {"of repeated members the last counts",
         R"({"anyVideo":{"gidInformation":null},)" +
             atPath(
                 lists(audios, R"({"definition":"720p","definition":"1080p","main_url":"QQ=="},)" +
                                   stream("1080p", "https://v/x") + R"(,{"definition":"1080p",)" +
                                   R"("definition":"720p","main_url":5,"main_url":")" +
                                   base64("https://v/last") + "\"}"))
                 .substr(1),
         {"https://v/last\nhttps://a/second"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The data parsed in full and the part that extraction keeps must walk alike.
        rapidjson::Document full;
        // The NaN and Infinity flag widens what the parser accepts; the case JSON must still parse
        // without error.
        full.Parse<rapidjson::kParseNanAndInfFlag>(c.json.c_str(), c.json.size());
        ASSERT_FALSE(full.HasParseError()) << c.json;
        // The same JSON is embedded in a fake watch page and extracted again. The walk must treat
        // this kept value exactly like the directly parsed one.
        const auto kept = resolve::extractHydratedData(fake::watchPage(c.json));
        for (const rapidjson::Value* data : {static_cast<const rapidjson::Value*>(&full),
                                             static_cast<const rapidjson::Value*>(&kept)}) {
            const Outcome outcome = walk(*data);
            EXPECT_EQ(outcome.pairs, c.pairs);
            // A failure is matched as a substring of the message; an empty expectation requires
            // the walk to throw nothing.
            if (c.failure.empty())
                EXPECT_EQ(outcome.failure, "");
            else
                EXPECT_NE(outcome.failure.find(c.failure), std::string::npos) << outcome.failure;
        }
    }
}

// Padding is checked against the length left after whole groups of four. For example,
// "aHR0cHM6Ly9hLmIvYw" has 18 characters, four groups and 2 left over, so it needs 2 "="; "QUJD="
// has none left over and needs none. Characters outside the alphabet, such as CR, LF, space, '*'
// and '-', are skipped before counting.
TEST(DecodeMainUrl, DecodesPaddedBase64OfUtf8Text) {
    // The non-ASCII characters make the decoded bytes multi-byte UTF-8, so the decoder must return
    // UTF-8 text and not just ASCII.
    const std::string chinese = "https://v/视频?名=值";
    const struct {
        const char* name;
        std::string json;  // the main_url value
        std::string link;
        std::string failure;  // part of the message; empty when it decodes
    } cases[] = {
        {"padded", R"("aHR0cHM6Ly9hLmIvYw==")", "https://a.b/c", ""},
        {"no padding needed", "\"" + base64("https://a.b/cd") + "\"", "https://a.b/cd", ""},
        {"one pad", "\"" + base64("https://a.b/cde") + "\"", "https://a.b/cde", ""},
        {"Chinese text", "\"" + base64(chinese) + "\"", chinese, ""},
        {"characters outside the alphabet are skipped", R"("aHR0c\r\nHM6Ly9h *LmIv-Yw=\n=")",
         "https://a.b/c", ""},
        {"empty", R"("")", "", ""},
        {"missing padding", R"("aHR0cHM6Ly9hLmIvYw")", "", "its end needs 2 \"=\" but has 0"},
        {"short padding", R"("aHR0cHM6Ly9hLmIvYw=")", "", "its end needs 2 \"=\" but has 1"},
        {"extra padding", R"("aHR0cHM6Ly9hLmIvYw===")", "", "its end needs 2 \"=\" but has 3"},
        {"padding without data before it", R"("QUJD=")", "", "its end needs 0 \"=\" but has 1"},
        {"padding in the middle", R"("QQ==QQ==")", "", "\"=\" padding stands before the end"},
        {"single character group", R"("QUJDR")", "", "its last group has a single character"},
        {"number", "5", "", "main_url is a number, not a string"},
        {"null", "null", "", "main_url is null, not a string"},
        {"non-ASCII", R"("QUJD中")", "", "main_url holds a character that is not ASCII"},
        {"not UTF-8 inside", "\"" + base64("\xFF\xFE") + "\"", "",
         "main_url does not decode to UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rapidjson::Document value;
        value.Parse(c.json.c_str(), c.json.size());
        ASSERT_FALSE(value.HasParseError());
        try {
            // On success the expectation must be no failure. This catches a case that should have
            // thrown but returned a value.
            EXPECT_EQ(resolve::decodeMainUrl(value), c.link);
            EXPECT_EQ(c.failure, "");
        } catch (const resolve::Error& e) {
            // Errors carry the operation that raised them, and here it must be the decoder itself.
            EXPECT_STREQ(e.operation(), "decodeMainUrl");
            EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
            // Needed because an empty expected failure is found in any message, so without this
            // line an unexpected throw would pass.
            EXPECT_NE(c.failure, "") << e.what();
        }
    }
}

}  // namespace
