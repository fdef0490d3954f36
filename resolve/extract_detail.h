#pragma once

#include <string_view>

#include "resolve/types.h"

namespace resolve::detail {

// The JSON step of extractHydratedData on the text it found: read in one pass by the grammar,
// keeping the path to the streams.
HydratedData parseHydrationText(std::string_view text);

}  // namespace resolve::detail
