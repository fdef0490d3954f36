#pragma once

#include <string_view>

#include "resolve/extract.h"

namespace resolve::detail {

// The JSON step of extractHydratedData on the text it found: "undefined" rewritten, then parsed.
// Before the reader runs, a quick pass blanks the inside of each container that the parse drops
// once it has checked it as valid JSON; with `skimDropped` off the reader reads every byte
// itself. Both ways must give the same data and the same failures, which the fuzzers check.
HydratedData parseHydrationText(std::string_view text, bool skimDropped = true);

}  // namespace resolve::detail
