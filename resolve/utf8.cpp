#include "resolve/utf8.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <tmmintrin.h>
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

#if defined(__x86_64__)
// Keiser and Lemire's check, sixteen bytes at a time: whether a byte may follow the one before it
// is the AND of three table look-ups (the earlier byte's high and low half, the later byte's high
// half), each bit one kind of fault; a third or fourth byte that its lead demands is checked apart.
// Chinese text, a sixth of a watch page in short runs, goes through without a branch per
// character. SSSE3 is asked of the processor at run time, as Debian's baseline has only SSE2.
namespace block {

constexpr std::uint8_t tooShort = 1 << 0;      // a lead, then no continuation
constexpr std::uint8_t tooLong = 1 << 1;       // ASCII, then a continuation
constexpr std::uint8_t overlong3 = 1 << 2;     // E0 80..9F
constexpr std::uint8_t tooLarge = 1 << 3;      // F4 90..BF, F5..FF 90..BF
constexpr std::uint8_t surrogate = 1 << 4;     // ED A0..BF
constexpr std::uint8_t overlong2 = 1 << 5;     // C0 or C1, then a continuation
constexpr std::uint8_t tooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr std::uint8_t overlong4 = 1 << 6;     // F0 80..8F
constexpr std::uint8_t twoConts = 1 << 7;      // a continuation after one: must its lead allow it
constexpr std::uint8_t carry = tooShort | tooLong | twoConts;

// Where the last sequence before p starts, if p cuts it short or it starts with a byte that
// starts none (a block's last byte is checked with the next block's first); otherwise p. The
// bytes from begin to p are otherwise well-formed.
const unsigned char* sequenceStart(const unsigned char* begin, const unsigned char* p) {
    for (int back = 1; back <= 3 && back <= p - begin; ++back) {
        const unsigned char byte = p[-back];
        if (byte < 0x80) return p;
        if (byte >= 0xC0) {
            const std::int8_t trailing = leads[byte].trailing;
            return trailing < 0 || trailing >= back ? p - back : p;
        }
    }
    return p;
}

[[gnu::target("ssse3")]] __m128i halves(__m128i table, __m128i bytes, bool high) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    return _mm_shuffle_epi8(table, _mm_and_si128(high ? _mm_srli_epi16(bytes, 4) : bytes, nibble));
}

// The start of the block where a fault shows, or of the piece too short for a block, moved back
// to the start of its sequence: everything before it is well-formed.
[[gnu::target("ssse3")]] const unsigned char* skipWellFormed(const unsigned char* begin,
                                                             const unsigned char* end) {
    const auto bits = [](auto... b) { return _mm_setr_epi8(static_cast<char>(b)...); };
    const __m128i firstHigh =
        bits(tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, twoConts,
             twoConts, twoConts, twoConts, tooShort | overlong2, tooShort,
             tooShort | overlong3 | surrogate, tooShort | tooLarge | tooLarge1000 | overlong4);
    constexpr std::uint8_t large = carry | tooLarge | tooLarge1000;
    const __m128i firstLow = bits(carry | overlong3 | overlong2 | overlong4, carry | overlong2,
                                  carry, carry, carry | tooLarge, large, large, large, large, large,
                                  large, large, large, large | surrogate, large, large);
    constexpr std::uint8_t cont = tooLong | overlong2 | twoConts;
    const __m128i secondHigh =
        bits(tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
             cont | overlong3 | tooLarge1000 | overlong4, cont | overlong3 | tooLarge,
             cont | surrogate | tooLarge, cont | surrogate | tooLarge, tooShort, tooShort, tooShort,
             tooShort);
    // A block's last three bytes that leave a sequence open: a lead of 2+ bytes last, 3+ before.
    const __m128i openMax = bits(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xEF, 0xDF, 0xBF);
    const __m128i zero = _mm_setzero_si128();
    __m128i previous = zero;  // begin starts a sequence: as if ASCII came before it
    __m128i open = zero;
    const unsigned char* p = begin;
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i fault = open;
        if (_mm_movemask_epi8(bytes) == 0) {
            open = zero;
        } else {
            const __m128i prev1 = _mm_alignr_epi8(bytes, previous, 15);
            const __m128i pair = _mm_and_si128(
                _mm_and_si128(halves(firstHigh, prev1, true), halves(firstLow, prev1, false)),
                halves(secondHigh, bytes, true));
            const __m128i third = _mm_subs_epu8(_mm_alignr_epi8(bytes, previous, 14),
                                                _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
            const __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(bytes, previous, 13),
                                                 _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
            const __m128i demanded =
                _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
            fault = _mm_xor_si128(demanded, pair);
            open = _mm_subs_epu8(bytes, openMax);
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(fault, zero)) != 0xFFFF) break;
        previous = bytes;
    }
    return sequenceStart(begin, p);
}

const bool hasSsse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

}  // namespace block
#endif

// Position of the first sequence that is ill-formed or cut short by end, or end.
const unsigned char* firstInvalid(const unsigned char* p, const unsigned char* end) {
#if defined(__x86_64__)
    if (block::hasSsse3) p = block::skipWellFormed(p, end);
#endif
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
