#pragma once

#include <array>
#include <string_view>

// Where the stream lists sit in a watch page's hydration data. Shared by the parser, which keeps
// only these members, and by the stream walk, which reads them.
namespace resolve::data_path {

inline constexpr std::array<std::string_view, 7> toStreams = {
    "anyVideo", "gidInformation", "packerData", "video", "videoResource", "dash", "dynamic_video"};
inline constexpr std::string_view audioList = "dynamic_audio_list";
inline constexpr std::string_view videoList = "dynamic_video_list";
inline constexpr std::string_view definition = "definition";
inline constexpr std::string_view mainUrl = "main_url";

}  // namespace resolve::data_path
