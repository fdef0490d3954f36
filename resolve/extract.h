#pragma once

#include <optional>
#include <string_view>

#include "resolve/types.h"

namespace resolve {

// The text a watch page assigns to window._SSR_HYDRATED_DATA: from just after the "=" up to the
// first "</script" on the same line. A marker whose line holds no "</script" after it is passed
// over. The "." after "window" stands for any one character but a line feed. `page` is UTF-8.
std::optional<std::string_view> findHydrationText(std::string_view page);

// Finds the hydration text and reads it in one pass as one JSON value, with every "undefined" in
// it read as "[]" (the grammar is in hydration_grammar.h; of repeated member names, lookups take
// the last). Throws resolve::Error when the page holds no such text or it is not JSON; the
// message names the fault and the byte of the text where it stands.
HydratedData extractHydratedData(std::string_view page);

// The same, on the page a fetch returned: where it holds no hydration data, the report names its
// status unless that was 2xx, as the one fact that tells a wrong link (404), a refused cookie
// (400) or a server fault (500) apart.
HydratedData extractHydratedData(const WatchPage& page);

}  // namespace resolve
