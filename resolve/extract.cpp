/*
 * Locates a watch page's hydration text and turns it into HydratedData. findHydrationText screens
 * the page for the name with findIn, checks that "window" and one character stand just before it,
 * and takes the text up to the next "</script" when no line feed lies between. extract adds the
 * HTTP status to the error when nothing is found. parseHydrationText runs the grammar through a
 * KeptPath, and a grammar fault becomes an Error that names its byte offset.
 */
#include "resolve/extract.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "resolve/error.h"
#include "resolve/extract_detail.h"
#include "resolve/hydration_grammar.h"
#include "resolve/kept_path.h"

namespace resolve {
namespace {

constexpr auto npos = std::string_view::npos;

// The first `needle` (two bytes or more) in `text` at or after `from`. Sixteen places are
// screened at a time for the needle's first and last byte, which passes over near misses such as
// "</scrip" quickly, where memmem slows down.
std::size_t findIn(std::string_view text, std::size_t from, std::string_view needle) {
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    const std::size_t lastAt = needle.size() - 1;
    // Both 16-byte loads stay inside the text. The places left unscreened, from `at` on, go to
    // memmem below.
    for (; at + lastAt + 16 <= text.size(); at += 16) {
        const char* p = text.data() + at;
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lastAt));
        auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
        // Each set bit is a place where the first and last bytes both match. Clearing the lowest
        // bit visits them in order, so the earliest full match is returned. For a two-byte needle,
        // memcmp compares zero bytes.
        for (; candidates != 0; candidates &= candidates - 1) {
            const auto offset = static_cast<std::size_t>(std::countr_zero(candidates));
            if (std::memcmp(p + offset + 1, needle.data() + 1, lastAt - 1) == 0) return at + offset;
        }
    }
#endif
    if (at >= text.size()) return npos;
    const void* hit = memmem(text.data() + at, text.size() - at, needle.data(), needle.size());
    return hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
                          : npos;
}

// A continuation byte gives 0, which never equals a width of at least 1, so a stray continuation
// byte without its lead fails the check.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 0;  // a continuation byte
}

// Whether "window" and then one character other than a line feed end just before `at`.
bool windowAndOneCharacterBefore(std::string_view page, std::size_t at) {
    if (at == 0 || page[at - 1] == '\n') return false;
    std::size_t width = 1;
    // Steps back over up to three continuation bytes. For "中" (E4 B8 AD), width reaches 3 and the
    // lead E4 gives 3, so the character matches.
    while (width < 4 && width < at && (static_cast<unsigned char>(page[at - width]) & 0xC0) == 0x80)
        ++width;
    if (sequenceLength(static_cast<unsigned char>(page[at - width])) != width) return false;
    return at >= width + 6 && page.substr(at - width - 6, 6) == "window";
}

HydratedData extract(std::string_view page, long status) {
    const auto text = findHydrationText(page);
    if (!text) {
        // A status of 404 adds " (the server answered with HTTP status 404)". The string_view
        // overload passes 200, so it never adds anything.
        const std::string answer =
            status >= 200 && status < 300
                ? ""
                : " (the server answered with HTTP status " + std::to_string(status) + ")";
        throw Error(operation::extractHydratedData,
                    "the page holds no hydration data" + answer +
                        ": no line has \"window._SSR_HYDRATED_DATA=\" followed by \"</script\". "
                        "Check that the link opens a video's watch page and that the cookie is "
                        "current");
    }
    return detail::parseHydrationText(*text);
}

}  // namespace

std::optional<std::string_view> findHydrationText(std::string_view page) {
    static constexpr std::string_view name = "_SSR_HYDRATED_DATA=";
    static constexpr std::string_view scriptEnd = "</script";
    std::size_t from = 0;
    std::size_t end = npos;  // the first "</script" at or after the last value start, once known
    while (from < page.size()) {
        const std::size_t at = findIn(page, from, name);
        if (at == npos) return std::nullopt;
        const std::size_t begin = at + name.size();
        from = begin;
        if (!windowAndOneCharacterBefore(page, at)) continue;
        // A "</script" found for an earlier marker still serves a later one if it lies at or after
        // that marker's begin. If none follows begin at all, no later marker can have one either.
        if (end == npos || end < begin) {
            end = findIn(page, begin, scriptEnd);
            if (end == npos) return std::nullopt;
        }
        // In "window._SSR_HYDRATED_DATA=1\nwindow._SSR_HYDRATED_DATA={}</script>", the first value
        // holds a line feed, so the search resumes after it and returns "{}".
        const void* lineFeed = std::memchr(page.data() + begin, '\n', end - begin);
        if (lineFeed == nullptr) return page.substr(begin, end - begin);
        // No marker on the rest of this line can reach a "</script" either.
        from = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - page.data()) + 1;
    }
    return std::nullopt;
}

HydratedData extractHydratedData(std::string_view page) { return extract(page, 200); }

HydratedData extractHydratedData(const WatchPage& page) { return extract(page.text, page.status); }

namespace detail {

HydratedData parseHydrationText(std::string_view text) {
    HydratedData data;
    std::optional<grammar::Fault> fault;
    // The grammar's fault is kept outside the lambda, which only tells Populate whether the read
    // went through.
    auto generate = [&](HydratedData& handler) {
        KeptPath kept(handler);
        fault = grammar::read(text, kept);
        return !fault;
    };
    data.Populate(generate);
    // For example: "the page's hydration data is not valid JSON: Invalid value (at byte 3 of the
    // data)".
    if (fault)
        throw Error(operation::extractHydratedData,
                    "the page's hydration data is not valid JSON: " + fault->what + " (at byte " +
                        std::to_string(fault->offset) + " of the data)");
    return data;
}

}  // namespace detail
}  // namespace resolve
