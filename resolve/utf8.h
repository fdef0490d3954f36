#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace resolve::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValid(std::string_view bytes);

// Returns `bytes` as well-formed UTF-8: each maximal ill-formed subsequence becomes U+FFFD, the
// way a browser's decoder treats it. Valid input is returned as it came, without a copy. As the
// replacement is longer than what it replaces, the result is checked before it is made: when it
// would be longer than `maxBytes`, there is none.
std::optional<std::string> toValid(std::string&& bytes,
                                   std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

}  // namespace resolve::utf8
