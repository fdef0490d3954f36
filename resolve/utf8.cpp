#include "resolve/utf8.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace resolve::utf8 {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// What a byte says as the first of a sequence: how many bytes follow it (-1: it starts none) and
// the range of the first of them; the others are 80 to BF.
struct alignas(4) Lead {
    std::int8_t trailing;
    std::uint8_t lo;
    std::uint8_t hi;
};

// Read from a table: a chain of comparisons per lead byte slowed Chinese text, where nearly every
// character is a sequence.
constexpr std::array<Lead, 256> leads = [] {
    std::array<Lead, 256> table{};
    for (unsigned lead = 0; lead < 256; ++lead) {
        int trailing = lead < 0x80 ? 0 : -1;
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
        }
        table[lead] = {static_cast<std::int8_t>(trailing), static_cast<std::uint8_t>(lo),
                       static_cast<std::uint8_t>(hi)};
    }
    return table;
}();

bool within(unsigned char byte, unsigned lo, unsigned hi) { return byte - lo <= hi - lo; }

// Length of the well-formed sequence at p; minus the length of the maximal ill-formed
// subsequence there (the bytes a decoder replaces with one U+FFFD); or 0 when the bytes up to
// end begin a sequence that end cuts short. p < end.
int scan(const unsigned char* p, const unsigned char* end) {
    const Lead lead = leads[p[0]];
    if (lead.trailing < 0) return -1;
    if (end - p > lead.trailing) {
        // Whole within the bytes, the usual case: no check of the end per byte.
        if (lead.trailing == 0) return 1;
        if (!within(p[1], lead.lo, lead.hi)) return -1;
        if (lead.trailing == 1) return 2;
        if (!within(p[2], 0x80, 0xBF)) return -2;
        if (lead.trailing == 2) return 3;
        return within(p[3], 0x80, 0xBF) ? 4 : -3;
    }
    unsigned lo = lead.lo, hi = lead.hi;
    for (int i = 1; i <= lead.trailing; ++i) {
        if (p + i == end) return 0;
        if (!within(p[i], lo, hi)) return -i;
        lo = 0x80;
        hi = 0xBF;
    }
    return lead.trailing + 1;
}

// Skips the ASCII prefix sixteen bytes at a time, then eight: most of a watch page is ASCII.
const unsigned char* skipAscii(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        const auto high = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
        if (high != 0) return p + std::countr_zero(high);
    }
#endif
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
        // Non-ASCII comes in runs (a title, a name): read on until ASCII comes back.
        while (p < end && *p >= 0x80) {
            const int n = scan(p, end);
            if (n <= 0) return p;
            p += n;
        }
        if (p == end) return end;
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
