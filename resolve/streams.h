#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <string>
#include <string_view>

namespace resolve {

// Receives one link pair: the video link, a line feed, the audio link.
using LinkSink = std::function<void(const std::string& linkPair)>;

// Walks anyVideo.gidInformation.packerData.video.videoResource.dash.dynamic_video of the
// hydration data, decodes the audio link of the second element of its dynamic_audio_list, and
// calls `sink` once for every element of its dynamic_video_list whose definition is "720p" in any
// case, in list order. Where a member name repeats, the last one counts. Throws resolve::Error;
// calls of `sink` made before a failure stand.
void resolveStreamLinks(const rapidjson::Value& data, const LinkSink& sink);

// The link that a main_url value holds: an ASCII string of standard Base64 with "=" padding
// (characters outside the alphabet are skipped) over UTF-8 text. `where` names the value in
// messages. Throws resolve::Error.
std::string decodeMainUrl(const rapidjson::Value& value, std::string_view where = "main_url");

}  // namespace resolve
