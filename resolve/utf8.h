#pragma once

#include <string>
#include <string_view>

namespace resolve::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValid(std::string_view bytes);

// Returns `bytes` as well-formed UTF-8: each maximal ill-formed subsequence becomes U+FFFD, the
// way a browser's decoder treats it. Valid input is returned as it came, without a copy.
std::string toValid(std::string&& bytes);

}  // namespace resolve::utf8
