#include "resolve/hydration_grammar.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace resolve::grammar {
namespace {

// The faults, in the words that messages about the hydration data have always used.
namespace fault {
constexpr const char* documentEmpty = "The document is empty";
constexpr const char* valueInvalid = "Invalid value";
constexpr const char* missName = "Missing a name for object member";
constexpr const char* missColon = "Missing a colon after a name of object member";
constexpr const char* missCommaOrCurly = "Missing a comma or '}' after an object member";
constexpr const char* missCommaOrSquare = "Missing a comma or ']' after an array element";
constexpr const char* invalidHex = "Incorrect hex digit after \\u escape in string";
constexpr const char* escapeInvalid = "Invalid escape character in string";
constexpr const char* missQuotationMark = "Missing a closing quotation mark in string";
constexpr const char* missFraction = "Miss fraction part in number";
constexpr const char* missExponent = "Miss exponent in number";
constexpr const char* moreText = "more text follows the value";
}  // namespace fault

// Thrown at the first fault and caught by read(): the fault ends the pass wherever it is found.
struct Failed {
    Fault fault;
};

constexpr std::string_view undefined = "undefined";

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The kinds of the open containers, a bit a level, so that any depth costs little memory. Bits
// above the top stay clear, so that runs of arrays go on and off as a count.
class Nesting {
public:
    std::size_t depth() const { return depth_; }
    bool inObject() const { return inObject_; }

    void push(bool object) {
        pushArrays(1);
        if (object) bits_[(depth_ - 1) / 64] |= std::uint64_t{1} << ((depth_ - 1) % 64);
        inObject_ = object;
    }
    void pushArrays(std::size_t count) {
        depth_ += count;
        if (depth_ > bits_.size() * 64) bits_.resize((depth_ + 63) / 64);
        inObject_ = false;
    }
    // Closes the innermost container.
    void pop() {
        --depth_;
        bits_[depth_ / 64] &= ~(std::uint64_t{1} << (depth_ % 64));
        inObject_ = innermostIsObject();
    }
    // Closes the innermost containers that are arrays, at most `most` of them, and says how
    // many: a word at a time, so that a long run costs its length over 64.
    std::size_t popArrays(std::size_t most) {
        std::size_t count = 0;
        while (count < most) {
            const std::size_t at = depth_ - count - 1;
            // The level `at` in the top bit, the levels below it under it.
            const std::uint64_t fromAt = bits_[at / 64] << (63 - at % 64);
            if (fromAt != 0) {
                count += static_cast<std::size_t>(std::countl_zero(fromAt));
                break;
            }
            count += at % 64 + 1;
        }
        count = std::min(count, most);
        depth_ -= count;
        inObject_ = innermostIsObject();
        return count;
    }

private:
    bool innermostIsObject() const {
        return depth_ != 0 && (bits_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64) & 1) != 0;
    }

    std::vector<std::uint64_t> bits_;  // set for an object
    std::size_t depth_ = 0;
    bool inObject_ = false;  // of the innermost container, read at every comma
};

class Reader {
public:
    Reader(std::string_view text, Keeper& keeper)
        : begin_(text.data()), end_(text.data() + text.size()), keeper_(keeper) {}

    void run();

private:
    [[noreturn]] void fail(std::string what, const char* at) const {
        throw Failed{{std::move(what), static_cast<std::size_t>(at - begin_)}};
    }

    bool startsUndefined(const char* p) const {
        return static_cast<std::size_t>(end_ - p) >= undefined.size() &&
               std::memcmp(p, undefined.data(), undefined.size()) == 0;
    }

    const char* skipSpace(const char* p) const {
        while (p != end_ && isSpace(*p)) ++p;
        return p;
    }
    // Whether the element starting now is kept: asks the keeper inside a kept array.
    bool keepsElement() { return open_.depth() == keptDepth_ && keeper_.keepElement(); }

    const char* close(const char* p);
    const char* literal(const char* p, std::string_view word) const;
    const char* number(const char* p) const;
    const char* numberName(const char* p) const;
    // Inlined: most of the text is strings, most of them short.
    template <bool decode>
    [[gnu::always_inline]] inline const char* string(const char* p);
    template <bool decode>
    const char* escape(const char* p);
    [[gnu::always_inline]] inline const char* plainRun(const char* p) const;
    char escapeLetter(const char* p) const;
    unsigned hex4(const char* p, const char* escapeStart) const;
    void appendPlain(const char* from, const char* to);

    const char* const begin_;
    const char* const end_;
    Keeper& keeper_;
    Nesting open_;
    std::size_t keptDepth_ = 0;  // the open containers that are kept: always the outermost ones
    std::string decoded_;        // the last string read in a kept place, decoded
};

// The walk over the text: each label is a state, and each goto names the state that follows.
void Reader::run() {
    const char* p = skipSpace(begin_);
    // The text ends, also at a NUL byte, or holds only the end of a container.
    if (p == end_ || *p == '\0' || *p == ']' || *p == '}' || *p == ',' || *p == ':')
        fail(fault::documentEmpty, p);
    bool kept = true;  // whether the value about to be read is kept

value:  // at the start of a value, past white space
    if (p == end_) fail(fault::valueInvalid, p);
    switch (*p) {
        case '{':
            open_.push(true);
            if (kept) {
                keeper_.startObject();
                ++keptDepth_;
            }
            p = skipSpace(p + 1);
            if (p != end_ && *p == '}') {
                p = close(p);
                goto next;
            }
            goto name;
        case '[':
            if (kept) {
                open_.push(false);
                keeper_.startArray();
                ++keptDepth_;
                ++p;
            } else {
                // Deep nesting is mostly runs of "[": a run opens in one go.
                const char* run = p;
                while (++p != end_ && *p == '[') {
                }
                open_.pushArrays(static_cast<std::size_t>(p - run));
            }
            p = skipSpace(p);
            if (p != end_ && *p == ']') {
                p = close(p);
                goto next;
            }
            kept = keepsElement();
            goto value;
        case '"':
            if (kept) {
                p = string<true>(p + 1);
                keeper_.string(decoded_);
            } else {
                p = string<false>(p + 1);
            }
            goto next;
        case 'u':
            if (!startsUndefined(p)) break;
            if (kept) {
                keeper_.startArray();
                keeper_.endArray();
            }
            p += undefined.size();
            goto next;
        case 'n':
            p = literal(p, "null");
            if (kept) keeper_.null();
            goto next;
        case 't':
            p = literal(p, "true");
            if (kept) keeper_.boolean(true);
            goto next;
        case 'f':
            p = literal(p, "false");
            if (kept) keeper_.boolean(false);
            goto next;
        default: break;
    }
    {
        const char* after = number(p);
        if (kept) keeper_.number({p, static_cast<std::size_t>(after - p)});
        p = after;
    }

next:  // after a value
    p = skipSpace(p);
    if (open_.depth() == 0) {
        if (p != end_) fail(fault::moreText, p);
        return;
    }
    if (p != end_ && *p == ',') {
        p = skipSpace(p + 1);
        if (open_.inObject()) goto name;
        kept = keepsElement();
        goto value;
    }
    if (p != end_ && *p == (open_.inObject() ? '}' : ']')) {
        p = close(p);
        goto next;
    }
    fail(open_.inObject() ? fault::missCommaOrCurly : fault::missCommaOrSquare, p);

name:  // at the start of a member, past white space
    if (p == end_ || *p != '"') fail(fault::missName, p);
    if (open_.depth() == keptDepth_) {
        p = string<true>(p + 1);
        kept = keeper_.keepMember(decoded_);
    } else {
        p = string<false>(p + 1);
        kept = false;
    }
    p = skipSpace(p);
    if (p == end_ || *p != ':') fail(fault::missColon, p);
    p = skipSpace(p + 1);
    goto value;
}

// Closes the innermost container at `p`, which holds its closing bracket, and in a dropped
// container the arrays under it that the run of "]" after it closes. Where the run is longer
// than those arrays, the "]" after them is a fault that the caller finds: closing one array at a
// time would read the rest of the run again for each.
const char* Reader::close(const char* p) {
    if (const std::size_t dropped = open_.depth() - keptDepth_; *p == ']' && dropped > 1) {
        std::size_t run = 1;
        while (run < dropped && p + run != end_ && p[run] == ']') ++run;
        if (const std::size_t closed = open_.popArrays(run); closed > 0) return p + closed;
    }
    open_.pop();
    if (open_.depth() < keptDepth_) {
        --keptDepth_;
        if (*p == '}')
            keeper_.endObject();
        else
            keeper_.endArray();
    }
    return p + 1;
}

// Past `word`, which starts at `p`.
const char* Reader::literal(const char* p, std::string_view word) const {
    for (std::size_t i = 1; i < word.size(); ++i) {
        const char* at = p + i;
        // An "undefined" reads as "[]", so its "u" does not count as one.
        if (at == end_ || *at != word[i] || (*at == 'u' && startsUndefined(at)))
            fail(fault::valueInvalid, at);
    }
    return p + word.size();
}

// Past the number at `p`: digits of any length, or one of the names NaN, Infinity and -Infinity.
const char* Reader::number(const char* p) const {
    const char* const start = p;
    auto digits = [&] {
        while (p != end_ && isDigit(*p)) ++p;
    };
    if (*p == '-') ++p;
    const bool named = p != end_ && (*p == 'N' || *p == 'I');
    if (named) {
        p = numberName(p);
    } else if (p != end_ && *p == '0') {
        ++p;
    } else if (p != end_ && isDigit(*p)) {
        digits();
    } else {
        fail(fault::valueInvalid, p);
    }
    if (p != end_ && *p == '.') {
        if (++p == end_ || !isDigit(*p)) fail(fault::missFraction, p);
        digits();
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
        if (++p != end_ && (*p == '+' || *p == '-')) ++p;
        if (p == end_ || !isDigit(*p)) fail(fault::missExponent, p);
        digits();
    }
    if (named) {
        // A name takes a fraction and an exponent like digits do, and is then checked whole.
        const std::string_view spelled(start, static_cast<std::size_t>(p - start));
        if (spelled != "NaN" && spelled != "Infinity" && spelled != "-Infinity")
            fail(std::string(spelled) + " is not a number", start);
    }
    return p;
}

// Past the name of a number at `p`: "NaN", else "Inf" with an optional "inity", matched letter by
// letter, so that a partial "N" or "Na" runs on into an "Inf".
const char* Reader::numberName(const char* p) const {
    auto take = [&](char c) {
        if (p == end_ || *p != c) return false;
        ++p;
        return true;
    };
    if (take('N') && take('a') && take('N')) return p;
    if (!(take('I') && take('n') && take('f'))) fail(fault::valueInvalid, p);
    if (p != end_ && *p == 'i' && !(take('i') && take('n') && take('i') && take('t') && take('y')))
        fail(fault::valueInvalid, p);
    return p;
}

// Past the string whose text starts at `p`. With `decode`, its text goes to decoded_.
template <bool decode>
inline const char* Reader::string(const char* p) {
    if constexpr (decode) decoded_.clear();
    for (;;) {
        const char* stop = plainRun(p);
        if constexpr (decode) appendPlain(p, stop);
        p = stop;
        if (p == end_) fail(fault::missQuotationMark, p);
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') return p + 1;
        if (c == '\\') {
            p = escape<decode>(p);
            continue;
        }
        // A NUL byte reads as the end of the text.
        fail(c == 0 ? fault::missQuotationMark : fault::escapeInvalid, p);
    }
}

// The first byte at or after `p` that ends a run of plain string text: a quote, a backslash or
// a control character; or the end.
inline const char* Reader::plainRun(const char* p) const {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    for (; end_ - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
            _mm_cmpeq_epi8(_mm_min_epu8(bytes, control), bytes));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)); mask != 0)
            return p + std::countr_zero(mask);
    }
#endif
    while (p != end_ && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    return p;
}

// Appends plain string text, with each "undefined" in it read as "[]". No "undefined" can reach
// across the quote or backslash that ends the text.
void Reader::appendPlain(const char* from, const char* to) {
    const std::string_view text(from, static_cast<std::size_t>(to - from));
    std::size_t done = 0;
    for (std::size_t at; (at = text.find(undefined, done)) != std::string_view::npos;
         done = at + undefined.size()) {
        decoded_.append(text.substr(done, at - done));
        decoded_ += "[]";
    }
    decoded_.append(text.substr(done));
}

// The letter of the escape whose backslash stands before `p`: "[" where an "undefined" starts,
// NUL at the end of the text.
char Reader::escapeLetter(const char* p) const {
    if (p == end_) return '\0';
    return startsUndefined(p) ? '[' : *p;
}

// The four hex digits at `p`; a fault is placed at the escape's backslash.
unsigned Reader::hex4(const char* p, const char* escapeStart) const {
    unsigned code = 0;
    for (int i = 0; i < 4; ++i, ++p) {
        const int digit = p != end_ ? hexValue(*p) : -1;
        if (digit < 0) fail(fault::invalidHex, escapeStart);
        code = code * 16 + static_cast<unsigned>(digit);
    }
    return code;
}

// Past the escape whose backslash is at `p`. A high surrogate escape followed by a low one is
// one character; a high one without is U+FFFD, and a lone low one is encoded as it stands.
template <bool decode>
const char* Reader::escape(const char* p) {
    static constexpr std::string_view letters = "\"\\/bfnrt";
    static constexpr std::string_view meanings = "\"\\/\b\f\n\r\t";
    const char letter = escapeLetter(p + 1);
    if (const std::size_t i = letter != '\0' ? letters.find(letter) : std::string_view::npos;
        i != std::string_view::npos) {
        if constexpr (decode) decoded_ += meanings[i];
        return p + 2;
    }
    if (letter != 'u') fail(fault::escapeInvalid, p);
    unsigned code = hex4(p + 2, p);
    const char* after = p + 6;
    if (code >= 0xD800 && code <= 0xDBFF) {
        const bool escapeFollows =
            end_ - after >= 2 && after[0] == '\\' && escapeLetter(after + 1) == 'u';
        // A second escape that is broken is placed at the first.
        const unsigned low = escapeFollows ? hex4(after + 2, p) : 0;
        if (low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            after += 6;
        } else {
            code = 0xFFFD;
        }
    }
    if constexpr (decode) appendUtf8(decoded_, code);
    return after;
}

}  // namespace

std::optional<Fault> read(std::string_view text, Keeper& keeper) {
    try {
        Reader(text, keeper).run();
    } catch (Failed& failed) {
        return std::move(failed.fault);
    }
    return std::nullopt;
}

}  // namespace resolve::grammar
