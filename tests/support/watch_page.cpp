/*
 * Builds pages in the service's shape. Stream links are Base64-encoded and placed deep inside a
 * hydration object that also holds JavaScript `undefined` values, so the object is not strict
 * JSON. The page then assigns that object to window._SSR_HYDRATED_DATA inside a script. samplePage
 * and expectedPair draw on the same two constants, so the page and its expected pair cannot drift
 * apart.
 */
#include "watch_page.h"

namespace fake {

// Standard alphabet with '=' padding: full groups of three bytes give four characters. One
// leftover byte gives two characters and "=="; two give three and "=". For example, "Ma" makes
// group 0x4D6100, which encodes as "TWE=".
std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[group >> shift & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const unsigned group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0u);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += rest == 2 ? alphabet[group >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string hydrationJson(const std::vector<VideoStream>& videos,
                          const std::vector<std::string>& audioUrls) {
    std::string videoList;
    for (const VideoStream& video : videos) {
        // A comma goes only between entries, so an empty input leaves the list as [].
        if (!videoList.empty()) videoList += ',';
        // The backup link encodes a different URL, with "&backup=1" appended. The bitrate is the
        // bare word undefined.
        videoList += R"({"definition":")" + video.definition +
                     R"(","quality":"normal","vwidth":1280,)"
                     R"("main_url":")" +
                     base64(video.url) + R"(","backup_url_1":")" + base64(video.url + "&backup=1") +
                     R"(","codec_type":"h264","bitrate":undefined})";
    }
    std::string audioList;
    for (const std::string& url : audioUrls) {
        if (!audioList.empty()) audioList += ',';
        audioList += R"({"quality":"medium","main_url":")" + base64(url) +
                     R"(","bitrate":128000,"codec_type":"mp4a"})";
    }
    // The streams sit at
    // anyVideo.gidInformation.packerData.video.videoResource.dash.dynamic_video, beside an empty
    // normal.video_list and further undefined values.
    return R"({"anyVideo":{"gidInformation":{"gid":"7018108021595177510","packerData":{"video":{)"
           R"("title":"西瓜视频 示例","poster_url":undefined,"videoResource":{"vid":"v02004g10000",)"
           R"("normal":{"video_list":{}},"dash":{"dynamic_video":{"dynamic_audio_list":[)" +
           audioList + R"(],"dynamic_video_list":[)" + videoList +
           R"(]},"seek_ts":undefined}}},"key":"video"}},"isLogin":false},)"
           R"("user":{"name":"作者","followers":12345,"tags":["游戏","生活"]}})";
}

std::string watchPage(std::string_view json) {
    // `json` is inserted verbatim, with no semicolon before </script>. The page has another script
    // before it and a main.js script after it.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>西瓜视频</title>\n"
           "<script>window.__pageConfig={\"env\":\"prod\"};</script>\n</head><body>\n"
           "<div id=\"App\"></div>\n"
           "<script>window._SSR_HYDRATED_DATA=" +
           std::string(json) +
           "</script>\n<script src=\"/static/js/main.js\"></script>\n</body></html>\n";
}

namespace {
constexpr const char* video720 = "https://v3.example-cdn.test/video/tos/720p.mp4?expires=1&sign=a";
constexpr const char* audio = "https://v3.example-cdn.test/audio/tos/medium.m4a?expires=1&sign=b";
}  // namespace

std::string samplePage() {
    return watchPage(hydrationJson(
        {{"360p", "https://v3.example-cdn.test/video/tos/360p.mp4?expires=1&sign=c"},
         {"720p", video720},
         {"1080p", "https://v3.example-cdn.test/video/tos/1080p.mp4?expires=1&sign=d"}},
        {"https://v3.example-cdn.test/audio/tos/low.m4a?expires=1&sign=e", audio}));
}

// The video link comes first, then a newline, then the audio link, with no trailing newline.
std::string expectedPair() { return std::string(video720) + "\n" + audio; }

}  // namespace fake
