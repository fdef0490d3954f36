#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace resolve::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValid(std::string_view bytes);

// Makes well-formed UTF-8 of bytes that arrive in pieces: each maximal ill-formed subsequence
// becomes U+FFFD, the way a browser's decoder treats it, and a sequence that one piece cuts short
// is completed by the next. So a body is repaired as it arrives, into the one buffer that holds
// it. The output never grows past `maxBytes`: as a replacement is longer than what it replaces,
// a small body could otherwise become three times as large.
class Repair {
public:
    // Appends `piece`, repaired, to `out`. False when that would make `out` longer than
    // `maxBytes`; `out` then holds part of it.
    bool add(std::string_view piece, std::string& out, std::size_t maxBytes);
    // The end of the bytes: a sequence still cut short becomes one U+FFFD.
    bool finish(std::string& out, std::size_t maxBytes);

private:
    std::array<unsigned char, 4> cut_{};
    std::size_t cutSize_ = 0;
};

}  // namespace resolve::utf8
