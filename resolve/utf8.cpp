#include "resolve/utf8.h"

#include <cstdint>
#include <cstring>

namespace resolve::utf8 {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at p; minus the length of the maximal ill-formed
// subsequence there (the bytes a decoder replaces with one U+FFFD); or 0 when the bytes up to
// end begin a sequence that end cuts short. p < end.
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
        if (p + i == end) return 0;
        if (p[i] < lo || p[i] > hi) return -i;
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

// Position of the first sequence that is ill-formed or cut short by end, or end.
const unsigned char* firstInvalid(const unsigned char* p, const unsigned char* end) {
    for (;;) {
        p = skipAscii(p, end);
        if (p == end) return end;
        const int n = scan(p, end);
        if (n <= 0) return p;
        p += n;
    }
}

bool append(std::string& out, const void* data, std::size_t size, std::size_t maxBytes) {
    if (size > maxBytes - out.size()) return false;
    out.append(static_cast<const char*>(data), size);
    return true;
}

}  // namespace

bool isValid(std::string_view bytes) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    return firstInvalid(begin, end) == end;
}

bool Repair::add(std::string_view piece, std::string& out, std::size_t maxBytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    const auto* end = p + piece.size();
    // The sequence that the last piece cut short, a byte at a time: it needs at most three.
    while (cutSize_ > 0 && p < end) {
        cut_[cutSize_] = *p;
        const int n = scan(cut_.data(), cut_.data() + cutSize_ + 1);
        if (n == 0) {
            ++cutSize_;
            ++p;
            continue;
        }
        const bool complete = n > 0;
        // Otherwise the byte does not continue it: the carried bytes are the ill-formed part.
        if (!(complete ? append(out, cut_.data(), cutSize_ + 1, maxBytes)
                       : append(out, replacement.data(), replacement.size(), maxBytes)))
            return false;
        if (complete) ++p;
        cutSize_ = 0;
    }
    while (p < end) {
        const unsigned char* bad = firstInvalid(p, end);
        if (!append(out, p, static_cast<std::size_t>(bad - p), maxBytes)) return false;
        if (bad == end) break;
        const int n = scan(bad, end);
        if (n == 0) {
            cutSize_ = static_cast<std::size_t>(end - bad);
            std::memcpy(cut_.data(), bad, cutSize_);
            break;
        }
        if (!append(out, replacement.data(), replacement.size(), maxBytes)) return false;
        p = bad - n;
    }
    return true;
}

bool Repair::finish(std::string& out, std::size_t maxBytes) {
    if (cutSize_ == 0) return true;
    cutSize_ = 0;
    return append(out, replacement.data(), replacement.size(), maxBytes);
}

}  // namespace resolve::utf8
