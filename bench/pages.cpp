/*
 * Builds synthetic watch pages as strings for the benchmarks and caches each one under its name.
 * assemble lays out a head, an optional text before the data, the script line that assigns the
 * hydration object, and body lines, drawing all varying text from a freshly seeded Filler, so one
 * build gives the same page for the same size on every call. hydrationJson wraps the stream lists
 * from streamsJson, whose links all come from streamUrl, in bulk filler state. The slow kinds pass
 * a size of zero, so only their special text and the bare data are built. page and
 * sameSizeRealistic keep results in one static map, so later lookups return the same reference.
 */
#include "pages.h"

#include <map>
#include <random>
#include <stdexcept>

#include "watch_page.h"

namespace bench {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

const char* const definitions[] = {"240p", "360p", "480p", "720p", "1080p"};
const char* const audioQualities[] = {"low", "medium", "high"};
constexpr std::size_t chosenAudio = 1;  // the walk takes the second audio stream

// A signed CDN link of the usual length, a couple of hundred characters.
std::string streamUrl(std::string_view kind, std::string_view quality) {
    // Only `kind` and `quality` vary and the rest is fixed, so expectedPair can rebuild exactly
    // the links the streams carry.
    return "https://media-cdn.example-video.test/0c3b1e8f9a4d27e65b1c0d9f8e7a6b5c/6803d1f2/" +
           std::string(kind) + "/" + std::string(quality) +
           "/oQ8AbcDefGhIjKlMnOpQrStUvWxYz/stream.mp4?expires=1765771200&bitrate=1200&" +
           "session=2026121504190801021&signature=am05cDk6ZnRkNzMzNGkzM0ApZzk8NjloO2Q0Nw";
}

// Deterministic filler: the same bytes on every machine.
class Filler {
public:
    // A number of `count` digits, the first not zero.
    std::string digits(int count) {
        // '1' + next(9) gives 1 to 9 and '0' + next(10) gives 0 to 9, so digits(3) yields 100 to
        // 999.
        std::string out(1, static_cast<char>('1' + next(9)));
        for (int i = 1; i < count; ++i) out += static_cast<char>('0' + next(10));
        return out;
    }
    std::string hex(int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += "0123456789abcdef"[next(16)];
        return out;
    }
    std::string_view chinese() {
        static constexpr std::string_view phrases[] = {
            "今天的游戏实况真精彩", "生活中的小技巧分享", "美食探店第一站", "旅行日记：山水之间",
            "科技新品开箱体验",     "搞笑片段合集",       "纪录片精选",     "音乐现场完整版"};
        // Every pick advances the one shared generator, so the number and order of picks decide
        // all later filler.
        return phrases[next(std::size(phrases))];
    }
    std::string_view tag() {
        static constexpr std::string_view tags[] = {"游戏", "生活", "美食", "旅行", "科技", "音乐"};
        return tags[next(std::size(tags))];
    }

    // One element of a feed or comment list of the kind the page's state is full of.
    std::string stateItem() {
        // The item carries bare undefined tokens, which strict JSON does not allow, next to null,
        // a Base64 cover link and Chinese text, so a parser meets the same mix as in real state.
        return R"({"group_id":"70181080215951)" + digits(5) + R"(","title":"【)" +
               std::string(tag()) + "】" + std::string(chinese()) + R"(","abstract":")" +
               std::string(chinese()) + "，" + std::string(chinese()) + R"(","duration":)" +
               digits(3) + "." + digits(1) + R"(,"publish_time":16)" + digits(8) +
               R"(,"cover":{"url_list":[{"url":")" +
               fake::base64("https://img-cdn.example-video.test/cover/" + hex(32) +
                            "/320x180.jpeg") +
               R"("}]},"user_info":{"name":"用户)" + digits(4) +
               R"(","avatar_url":undefined,"user_verified":false,"follower_count":)" + digits(5) +
               R"(},"stats":{"play_count":)" + digits(6) + R"(,"digg_count":)" + digits(4) +
               R"(,"comment_count":undefined},"tags":[")" + std::string(tag()) + R"(",")" +
               std::string(tag()) + R"("],"log_pb":{"impr_id":")" + hex(24) +
               R"("},"ext":undefined,"ad":null,"ratio":1.7777777777777777,"is_top":false})";
    }

    // One line of the page outside the hydration data: a script element or, in the body, some
    // markup.
    std::string otherLine(bool inBody) {
        // The markup case is the default branch, so head lines (next(3)) are always script
        // elements and only body lines (next(4)) can be markup.
        switch (next(inBody ? 4 : 3)) {
            case 0:
                return "<script>!function(e){\"use strict\";var "
                       "n=e.__modules||(e.__modules={});n[" +
                       digits(4) + "]=function(r,o){for(var a=0;a<r.length;a++)o.push(r[a]<<3^" +
                       digits(5) + ");return o}}(window);</script>";
            case 1:
                return R"(<script type="application/json" data-id="cfg-)" + hex(8) +
                       R"(">{"key":")" + hex(16) + R"(","enabled":true,"ratio":0.)" + digits(3) +
                       R"(,"label":"配置项)" + std::string(tag()) + R"("}</script>)";
            case 2:
                return R"(<script src="/static/js/chunk-)" + hex(20) + R"(.js" async></script>)";
            default:
                return R"(<div class="feed-card"><a href="/70181080215951)" + digits(5) +
                       R"("><p class="title">)" + std::string(chinese()) +
                       R"(</p><span class="meta">播放 )" + digits(4) + " · " + digits(1) +
                       "小时前</span></a></div>";
        }
    }

private:
    // `below` must not be zero; the result lies in 0 to below - 1.
    unsigned next(std::size_t below) { return static_cast<unsigned>(random_() % below); }

    // The seed is fixed, so every Filler starts the same sequence.
    std::mt19937 random_{20261215};
};

// Appends `make()` joined by `separator` while the result stays within `budget` bytes.
template <typename Make>
void fill(std::string& out, std::size_t budget, std::string_view separator, Make make) {
    // `budget` bounds the whole of `out`, including what it already holds, and the trailing
    // separator is counted. With `out` empty, a budget of 10, a separator of 1 byte and items of 4
    // bytes, one item makes 5 bytes and a second makes 10, then 10 + 1 + 4 > 10 stops the loop.
    // The item that did not fit is dropped, and if the first is too large nothing is added.
    for (std::string item = make(); out.size() + separator.size() + item.size() <= budget;
         item = make()) {
        out += item;
        out += separator;
    }
}

std::string streamsJson() {
    std::string audios;
    for (const char* quality : audioQualities) {
        // A comma goes before each element but the first.
        if (!audios.empty()) audios += ',';
        audios += R"({"quality":")" + std::string(quality) + R"(","main_url":")" +
                  fake::base64(streamUrl("audio", quality)) + R"(","backup_url_1":")" +
                  fake::base64(streamUrl("audio-backup", quality)) +
                  R"(","bitrate":128000,"codec_type":"mp4a","file_hash":undefined})";
    }
    std::string videos;
    for (const char* definition : definitions) {
        if (!videos.empty()) videos += ',';
        videos += R"({"definition":")" + std::string(definition) +
                  R"(","quality":"normal","vwidth":1280,"vheight":720,"main_url":")" +
                  fake::base64(streamUrl("video", definition)) + R"(","backup_url_1":")" +
                  fake::base64(streamUrl("video-backup", definition)) +
                  R"(","codec_type":"h264","bitrate":undefined,"fps":30,"size":)" +
                  std::to_string(std::string_view(definition).size() * 1048576) + "}";
    }
    return R"({"dynamic_audio_list":[)" + audios + R"(],"dynamic_video_list":[)" + videos +
           R"(],"main_url":undefined})";
}

// Hydration data of about `fillBytes` bytes of unrelated state around the streams; `extraMember`
// (with its name) is one more member of the root, placed before the streams.
std::string hydrationJson(Filler& filler, std::size_t fillBytes, std::string_view extraMember) {
    std::string feed;
    // Each list gets about half of `fillBytes`, its trailing comma included until list() removes
    // it.
    fill(feed, fillBytes / 2, ",", [&] { return filler.stateItem(); });
    std::string comments;
    fill(comments, fillBytes / 2, ",", [&] { return filler.stateItem(); });
    // The separator after the last element.
    auto list = [](std::string& items) {
        // An empty list stays "[]", since there is no separator to remove.
        if (!items.empty()) items.pop_back();
        return "[" + items + "]";
    };
    // The extra member sits between "feed" and "anyVideo" and adds its comma only when present.
    // The streams lie under
    // anyVideo.gidInformation.packerData.video.videoResource.dash.dynamic_video.
    return R"({"common":{"env":"prod","abTest":undefined,"locale":"zh-CN"},"feed":{"list":)" +
           list(feed) + "}," + std::string(extraMember) + (extraMember.empty() ? "" : ",") +
           R"("anyVideo":{"gidInformation":{"gid":"7018108021595177510","packerData":{"video":{)"
           R"("title":"视频标题 示例","poster_url":undefined,"videoResource":{"vid":"v02004g10000",)"
           R"("normal":{"video_list":{"video_1":{"definition":"720p","main_url":undefined}}},)"
           R"("dash":{"dynamic_video":)" +
           streamsJson() +
           R"(,"seek_ts":undefined}}},"key":"video"}},"isLogin":false},"comments":{"list":)" +
           list(comments) + R"(},"user":{"name":"作者","followers":12345,"tags":["游戏","生活"]}})";
}

// A page of at least `bytes` bytes, exactly that many where the parts leave room: a head, the
// `beforeData` text, the hydration line, and other lines.
std::string assemble(std::size_t bytes, std::string_view beforeData, std::string_view extraMember) {
    // A new Filler per page makes the filler depend only on `bytes` and the other arguments.
    Filler filler;
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>视频标题 示例</title>\n"
        "<script>window.__pageConfig={\"env\":\"prod\"};</script>\n";
    // The head is filled until the page reaches a fifth of `bytes` in all.
    fill(page, bytes / 5, "\n", [&] { return filler.otherLine(false); });
    page += "</head><body>\n<div id=\"App\"></div>\n";
    page += beforeData;
    page += "<script>window._SSR_HYDRATED_DATA=";
    // About three fifths of `bytes` go to the two state lists of the data.
    page += hydrationJson(filler, bytes * 3 / 5, extraMember);
    page += "</script>\n";
    static constexpr std::string_view end = "</body></html>\n";
    // The guard keeps the unsigned subtraction from wrapping; the slow pages pass 0 and so get no
    // body lines.
    if (bytes > end.size())
        fill(page, bytes - end.size(), "\n", [&] { return filler.otherLine(true); });
    // The padding makes the page exactly `bytes` long. With pad ≥ 7 it is a comment of 4 + (pad -
    // 7) + 3 = pad bytes, so pad 10 gives "<!--" plus three dashes plus "-->". A smaller pad is
    // spaces. When the parts already exceed `bytes`, nothing is added and the page comes out
    // longer.
    if (page.size() + end.size() < bytes) {
        const std::size_t pad = bytes - end.size() - page.size();
        page += pad >= 7 ? "<!--" + std::string(pad - 7, '-') + "-->" : std::string(pad, ' ');
    }
    return page + std::string(end);
}

// `unit` repeated to about `bytes` bytes.
std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string out;
    // Reserving one extra unit covers the last append, which can overshoot; the result is the
    // least whole number of units reaching `bytes`, and empty when `bytes` is 0.
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

}  // namespace

std::string realisticPage(std::size_t bytes) { return assemble(bytes, "", ""); }

std::string manyMarkersPage(std::size_t bytes) {
    // Size 0 keeps the page to its head, the marker text and the bare data, so the markers
    // dominate it.
    return assemble(0,
                    "<script>" + repeated(R"(window._SSR_HYDRATED_DATA={"loading":true};)", bytes) +
                        "\n</script>\n",
                    "");
}

std::string longMarkerLinePage(std::size_t bytes) {
    return assemble(0,
                    "<script>window._SSR_HYDRATED_DATA=" +
                        repeated(R"(e.push("</scrip"+"t>");n=a<b?a:b;)", bytes) + "\n</script>\n",
                    "");
}

std::string nestedPage(std::size_t depth) {
    // A depth of 2 adds the member "deep":[[]].
    return assemble(0, "", R"("deep":)" + std::string(depth, '[') + std::string(depth, ']'));
}

std::string undefinedRunPage(std::size_t bytes) {
    std::string run = repeated("undefined,", bytes);
    // Removes the comma after the last "undefined".
    run.pop_back();
    return assemble(0, "", R"("pending":[)" + run + "]");
}

std::string expectedPair() {
    // The links are joined raw, not Base64, with the 720p video first and the medium audio stream
    // second.
    return streamUrl("video", "720p") + "\n" + streamUrl("audio", audioQualities[chosenAudio]);
}

std::span<const PageKind> pageKinds() {
    // The four kinds with `slow` set are the ones sameSizeRealistic pairs with a realistic page.
    static const PageKind kinds[] = {
        {"realistic/1MiB", [] { return realisticPage(1 * MiB); }},
        {"realistic/5MiB", [] { return realisticPage(5 * MiB); }},
        {"realistic/50MiB", [] { return realisticPage(50 * MiB); }},
        {"slow/many-markers", [] { return manyMarkersPage(5 * MiB); }, true},
        {"slow/50MiB-marker-line", [] { return longMarkerLinePage(50 * MiB); }, true},
        {"slow/nested-1M", [] { return nestedPage(1'000'000); }, true},
        {"slow/undefined-run", [] { return undefinedRunPage(5 * MiB); }, true},
    };
    return kinds;
}

namespace {
template <typename Make>
const std::string& kept(const std::string& key, Make make) {
    // The transparent comparator lets find take the key without a copy. Entries are never erased,
    // and map nodes do not move, so returned references stay valid as entries are added.
    static std::map<std::string, std::string, std::less<>> made;
    if (const auto it = made.find(key); it != made.end()) return it->second;
    // `make` runs only on a miss, so each key is built once.
    std::string text = make();
    return made.emplace(key, std::move(text)).first->second;
}
}  // namespace

const std::string& page(std::string_view name) {
    for (const PageKind& kind : pageKinds())
        if (kind.name == name) return kept(std::string(name), kind.make);
    // An unknown name throws and caches nothing.
    throw std::invalid_argument("no page named " + std::string(name));
}

const std::string& sameSizeRealistic(std::string_view name) {
    // Taking the size builds or fetches the named page first. The realistic twin is then cached
    // under "realistic/" plus that byte count, such as "realistic/5243000", which cannot clash
    // with names like "realistic/5MiB".
    const std::size_t bytes = page(name).size();
    return kept("realistic/" + std::to_string(bytes), [&] { return realisticPage(bytes); });
}

}  // namespace bench
