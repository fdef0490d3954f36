#pragma once

#include <string_view>

#include "resolve/extract.h"

// The extraction as it stood before the one-pass grammar, kept only to time the two side by side.
namespace legacy {
resolve::HydratedData extractHydratedData(std::string_view page);
}
