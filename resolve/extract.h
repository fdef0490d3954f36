#pragma once

#include <rapidjson/document.h>

#include <optional>
#include <string_view>

namespace resolve {

// The part of a watch page's hydration data that the stream walk reads: the members along the
// path to the stream lists, and of each stream its definition and main_url. Everything else is
// dropped while parsing; a dropped container on the path stays as an empty one of its kind.
using HydratedData = rapidjson::Document;

// The text a watch page assigns to window._SSR_HYDRATED_DATA: from just after the "=" up to the
// first "</script" on the same line. A marker whose line holds no "</script" after it is passed
// over. The "." after "window" stands for any one character but a line feed. `page` is UTF-8.
std::optional<std::string_view> findHydrationText(std::string_view page);

// Finds the hydration text, turns every "undefined" in it into "[]", and parses the result as one
// JSON value (NaN, Infinity and -Infinity allowed; of repeated member names, lookups take the
// last). Throws resolve::Error when the page holds no such text or it is not JSON.
HydratedData extractHydratedData(std::string_view page);

}  // namespace resolve
