#include "resolve/utf8.h"

#include <cstdint>
#include <cstring>

namespace resolve::utf8 {
namespace {

// Length of the well-formed sequence at p, or minus the length of the maximal ill-formed
// subsequence there (the bytes a decoder replaces with one U+FFFD). p < end.
int scan(const unsigned char* p, const unsigned char* end) {
    const unsigned lead = p[0];
    if (lead < 0x80) return 1;
    int trailing = 0;
    unsigned lo = 0x80, hi = 0xBF;  // range of the first trailing byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        if (lead == 0xE0)
            lo = 0xA0;  // overlong
        else if (lead == 0xED)
            hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        if (lead == 0xF0)
            lo = 0x90;  // overlong
        else if (lead == 0xF4)
            hi = 0x8F;  // past U+10FFFF
    } else {
        return -1;
    }
    for (int i = 1; i <= trailing; ++i) {
        if (p + i >= end || p[i] < lo || p[i] > hi) return -i;
        lo = 0x80;
        hi = 0xBF;
    }
    return trailing + 1;
}

// Skips the ASCII prefix eight bytes at a time: most of a watch page is ASCII.
const unsigned char* skipAscii(const unsigned char* p, const unsigned char* end) {
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ull) break;
        p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    return p;
}

// Position of the first ill-formed subsequence, or end.
const unsigned char* firstInvalid(const unsigned char* p, const unsigned char* end) {
    for (;;) {
        p = skipAscii(p, end);
        if (p == end) return end;
        const int n = scan(p, end);
        if (n < 0) return p;
        p += n;
    }
}

}  // namespace

bool isValid(std::string_view bytes) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    return firstInvalid(begin, end) == end;
}

std::optional<std::string> toValid(std::string&& bytes, std::size_t maxBytes) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    const auto* bad = firstInvalid(begin, end);
    if (bad == end) {
        if (bytes.size() > maxBytes) return std::nullopt;
        return std::move(bytes);
    }

    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    // Each ill-formed subsequence is one to three bytes; its replacement is three.
    std::size_t size = bytes.size();
    for (const auto* p = bad; p != end; p = firstInvalid(p, end)) {
        const auto length = static_cast<std::size_t>(-scan(p, end));
        size += replacement.size() - length;
        p += length;
    }
    if (size > maxBytes) return std::nullopt;

    std::string out;
    out.reserve(size);
    const auto* p = begin;
    while (bad != end) {
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(bad - p));
        out += replacement;
        p = bad - scan(bad, end);
        bad = firstInvalid(p, end);
    }
    out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    return out;
}

}  // namespace resolve::utf8
