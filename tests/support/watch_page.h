#pragma once

#include <string>
#include <string_view>
#include <vector>

// Watch pages of the form the service serves, for the fake service, the tests and the sample.
namespace fake {

std::string base64(std::string_view bytes);

struct VideoStream {
    std::string definition;
    std::string url;  // as decoded; written Base64-encoded into main_url
};

// Hydration data holding the given streams at their place, among unrelated state of the kind a
// real page carries (undefined values, Chinese text, other lists).
std::string hydrationJson(const std::vector<VideoStream>& videos,
                          const std::vector<std::string>& audioUrls);

// A watch page that assigns `json` to window._SSR_HYDRATED_DATA in one of several scripts.
std::string watchPage(std::string_view json);

// The usual page: a 360p, a 720p and a 1080p video stream, and two audio streams; the pair that
// it yields is expectedPair().
std::string samplePage();
std::string expectedPair();

}  // namespace fake
