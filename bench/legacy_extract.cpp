// The extraction as it stood before the one-pass grammar, kept only to time the two side by side.
#include "legacy_extract.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "resolve/data_path.h"
#include "resolve/error.h"

namespace legacy {
using resolve::Error;
using resolve::HydratedData;
namespace data_path = resolve::data_path;
namespace {

constexpr const char* operation = "extractHydratedData";
constexpr auto npos = std::string_view::npos;

std::size_t findIn(std::string_view text, std::size_t from, std::string_view needle) {
    const void* hit =
        memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
                          : npos;
}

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
    while (width < 4 && width < at && (static_cast<unsigned char>(page[at - width]) & 0xC0) == 0x80)
        ++width;
    if (sequenceLength(static_cast<unsigned char>(page[at - width])) != width) return false;
    return at >= width + 6 && page.substr(at - width - 6, 6) == "window";
}

constexpr std::uint64_t eachByte = 0x0101010101010101;

// Eight bytes from `p`, the first in the lowest byte.
std::uint64_t word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// The top bit of each byte of `w` that is zero, and nothing else.
std::uint64_t zeroBytes(std::uint64_t w) {
    constexpr std::uint64_t low7 = 0x7F * eachByte;
    return ~(((w & low7) + low7) | w | low7);
}

constexpr std::string_view undefined = "undefined";

// The next "undefined" at or after `from`. Runs of it are common, and memmem costs too much per
// call for them: words are screened for a "u" with a "d" eight bytes on instead.
std::size_t findUndefined(std::string_view text, std::size_t from) {
    static_assert(undefined.size() == 9 && undefined.front() == 'u' && undefined.back() == 'd');
    std::size_t i = from;
    for (; i + 16 <= text.size(); i += 8) {
        std::uint64_t candidates = zeroBytes(word(text.data() + i) ^ ('u' * eachByte)) &
                                   zeroBytes(word(text.data() + i + 8) ^ ('d' * eachByte));
        for (; candidates != 0; candidates &= candidates - 1) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(candidates)) / 8;
            if (text.substr(at, undefined.size()) == undefined) return at;
        }
    }
    return findIn(text, i, undefined);
}

// The reader's SSE2 scans load aligned 16-byte blocks, up to this many bytes past the
// terminating NUL; those bytes must lie inside the buffer.
constexpr std::size_t readerOverread = 15;

// The text with "undefined" rewritten, in a buffer with room for the reader's over-read.
std::string withUndefinedReplaced(std::string_view text) {
    std::string out;
    out.reserve(text.size() + readerOverread);
    std::size_t from = 0;
    for (std::size_t hit; (hit = findUndefined(text, from)) != npos;
         from = hit + undefined.size()) {
        out.append(text.substr(from, hit - from));
        out += "[]";
    }
    out.append(text.substr(from));
    return out;
}

// What of the hydration data to keep: the named members of an object, or every element of an
// array. A node with neither keeps the value alone; a container there is kept empty.
struct Keep;
struct Member {
    std::string_view name;
    const Keep* node;
};
struct Keep {
    std::span<const Member> members;
    const Keep* elements = nullptr;

    const Keep* member(std::string_view name) const {
        for (const Member& m : members)
            if (m.name == name) return m.node;
        return nullptr;
    }
};

// The path to the stream object keeps one member an object; the stream object keeps its two
// lists, and their elements keep definition and main_url.
namespace kept {
namespace p = data_path;
constexpr Keep value{};
constexpr Member streamMembers[] = {{p::definition, &value}, {p::mainUrl, &value}};
constexpr Keep stream{streamMembers};
constexpr Keep list{{}, &stream};
constexpr Member listMembers[] = {{p::audioList, &list}, {p::videoList, &list}};
constexpr Keep streams{listMembers};
constexpr Member path6[] = {{p::toStreams[6], &streams}};
constexpr Keep node6{path6};
constexpr Member path5[] = {{p::toStreams[5], &node6}};
constexpr Keep node5{path5};
constexpr Member path4[] = {{p::toStreams[4], &node5}};
constexpr Keep node4{path4};
constexpr Member path3[] = {{p::toStreams[3], &node4}};
constexpr Keep node3{path3};
constexpr Member path2[] = {{p::toStreams[2], &node3}};
constexpr Keep node2{path2};
constexpr Member path1[] = {{p::toStreams[1], &node2}};
constexpr Keep node1{path1};
constexpr Member path0[] = {{p::toStreams[0], &node1}};
constexpr Keep root{path0};
static_assert(p::toStreams.size() == 7, "one node above for each step of the path");
}  // namespace kept

// Reader events in, the kept part of the document out. Dropped containers are only counted, so
// a deep or large subtree off the path costs no memory.
class PrunedBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, PrunedBuilder> {
public:
    explicit PrunedBuilder(HydratedData& out) : out_(out) {}

    bool Null() { return dropped() || out_.Null(); }
    bool Bool(bool b) { return dropped() || out_.Bool(b); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view number(text, length);
        // The reader also takes Inf, -Inf and -NaN; JSON with these extensions does not.
        if (number.find_first_of("IN") != npos && number != "NaN" && number != "Infinity" &&
            number != "-Infinity") {
            rejected_ = std::string(number) + " is not a number";
            return false;
        }
        return dropped() || out_.Double(std::strtod(std::string(number).c_str(), nullptr));
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return dropped() || out_.String(text, length, true);
    }
    bool StartObject() { return open(true); }
    bool StartArray() { return open(false); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (dropDepth_ > 0) return true;
        Frame& frame = frames_.back();
        member_ = frame.node->member({text, length});
        if (member_ == nullptr) return true;
        ++frame.kept;
        return out_.Key(text, length, true);
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    // Why the builder stopped the reader, when it did.
    const std::string& rejected() const { return rejected_; }

private:
    struct Frame {
        const Keep* node;
        rapidjson::SizeType kept;
        bool object;
    };

    // The node of the value now starting, or null when it is dropped; counts a kept element.
    const Keep* take() {
        if (dropDepth_ > 0) return nullptr;
        if (frames_.empty()) return &kept::root;
        Frame& frame = frames_.back();
        if (frame.object) return member_;
        if (frame.node->elements != nullptr) ++frame.kept;
        return frame.node->elements;
    }
    bool dropped() { return take() == nullptr; }

    bool open(bool object) {
        if (dropDepth_ > 0) {
            ++dropDepth_;
            return true;
        }
        const Keep* node = take();
        if (node == nullptr) {
            dropDepth_ = 1;
            return true;
        }
        frames_.push_back({node, 0, object});
        return object ? out_.StartObject() : out_.StartArray();
    }

    bool close() {
        if (dropDepth_ > 0) {
            --dropDepth_;
            return true;
        }
        const Frame frame = frames_.back();
        frames_.pop_back();
        return frame.object ? out_.EndObject(frame.kept) : out_.EndArray(frame.kept);
    }

    HydratedData& out_;
    std::vector<Frame> frames_;  // kept containers only, so never deeper than the path
    const Keep* member_ = nullptr;
    std::size_t dropDepth_ = 0;
    std::string rejected_;
};

bool isJsonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isHex4(std::string_view text, std::size_t at, unsigned& value) {
    if (at + 4 > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        value = value * 16 + digit;
    }
    return true;
}

// Past the string whose contents start at `p`, as the reader takes it: no control character,
// and valid escapes only, a high surrogate escape followed by a low one. Null where the reader
// would refuse it.
const char* stringEnd(const char* p, const char* end) {
    for (;;) {
        // Long runs of plain text are passed over a word at a time.
        for (; end - p >= 8; p += 8) {
            const std::uint64_t w = word(p);
            if ((zeroBytes(w ^ ('"' * eachByte)) | zeroBytes(w ^ ('\\' * eachByte)) |
                 ((w - 0x20 * eachByte) & ~w & 0x80 * eachByte)) != 0)
                break;
        }
        if (p == end) return nullptr;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') return p + 1;
        if (c < 0x20) return nullptr;
        if (c != '\\') {
            ++p;
            continue;
        }
        const std::string_view rest(p, static_cast<std::size_t>(end - p));
        if (rest.size() >= 2 && std::string_view("\"\\/bfnrt").find(rest[1]) != npos) {
            p += 2;
            continue;
        }
        unsigned high = 0;
        unsigned low = 0;
        if (!rest.starts_with("\\u") || !isHex4(rest, 2, high)) return nullptr;
        p += 6;
        if (high < 0xD800 || high > 0xDBFF) continue;
        if (!rest.substr(6).starts_with("\\u") || !isHex4(rest, 8, low) || low < 0xDC00 ||
            low > 0xDFFF)
            return nullptr;
        p += 6;
    }
}

// Past the JSON number that starts at `p` (before `end`), or null where none does or where it
// has more than `integerDigits` digits before the point or `exponentDigits` in the exponent.
const char* numberEnd(const char* p, const char* end,
                      std::ptrdiff_t integerDigits = PTRDIFF_MAX,
                      std::ptrdiff_t exponentDigits = PTRDIFF_MAX) {
    auto digits = [&] {
        const char* start = p;
        while (p != end && *p >= '0' && *p <= '9') ++p;
        return p - start;
    };
    if (*p == '-') ++p;
    if (p != end && *p == '0') ++p;
    else if (const auto n = digits(); n == 0 || n > integerDigits) return nullptr;
    if (p != end && *p == '.' && (++p, digits() == 0)) return nullptr;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        if (const auto n = digits(); n == 0 || n > exponentDigits) return nullptr;
    }
    return p;
}

// The kinds of the open containers, a bit each, so that deep nesting costs little memory. Bits
// above the top stay clear, so arrays, the usual deep case, go on and off as a count.
class ContainerStack {
public:
    std::size_t depth() const { return depth_; }
    bool inObject() const {
        return (bits_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64) & 1) != 0;
    }

    void pushObject() {
        pushArrays(1);
        bits_[(depth_ - 1) / 64] |= std::uint64_t{1} << ((depth_ - 1) % 64);
    }
    void pushArrays(std::size_t count) {
        depth_ += count;
        if (depth_ > bits_.size() * 64) bits_.resize((depth_ + 63) / 64);
    }
    // Closes the innermost container; whether it was an object.
    bool pop() {
        --depth_;
        std::uint64_t& word = bits_[depth_ / 64];
        const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
        const bool object = (word & bit) != 0;
        word &= ~bit;
        return object;
    }
    // Closes the `count` innermost containers if all are arrays.
    bool popArrays(std::size_t count) {
        for (std::size_t at = depth_ - count; at < depth_;) {
            const std::size_t bit = at % 64;
            const std::size_t width = std::min<std::size_t>(64 - bit, depth_ - at);
            const std::uint64_t ones =
                width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
            if ((bits_[at / 64] >> bit & ones) != 0) return false;
            at += width;
        }
        depth_ -= count;
        return true;
    }

private:
    std::vector<std::uint64_t> bits_;  // set for an object
    std::size_t depth_ = 0;
};

// Blanks the inside of each container that PrunedBuilder drops, once the whole container has
// been read as JSON that the reader takes as it stands; the reader then passes over it as white
// space, several times faster and with no stack for its nesting. Stops at the first text it is
// not sure of and leaves the rest to the reader. The text keeps its length, so the reader's
// verdict and offsets are the same as on the original.
void blankDroppedContainers(std::string& json) {
    const char* p = json.data();
    const char* const end = p + json.size();
    enum class Expect { value, valueOrEnd, key, keyOrEnd, colon, commaOrEnd };
    Expect expect = Expect::value;
    ContainerStack open;
    std::vector<const Keep*> kept;       // the nodes of the outer open containers, those kept
    const char* droppedStart = nullptr;  // the outermost open dropped container
    const Keep* member = nullptr;        // the node of the value after the last kept name

    // The length of the run of `c` at p, up to `most`.
    auto run = [&](char c, std::size_t most) {
        std::size_t n = 0;
        while (n < most && p + n != end && p[n] == c) ++n;
        return n;
    };
    auto enter = [&] {
        // An empty container holds nothing to blank: "undefined" leaves many.
        if (p + 1 != end && p[1] == (*p == '{' ? '}' : ']')) {
            p += 2;
            expect = Expect::commaOrEnd;
            return;
        }
        if (open.depth() == kept.size()) {
            const Keep* node = open.depth() == 0 ? &kept::root
                               : open.inObject() ? member
                                                 : kept.back()->elements;
            if (node != nullptr) kept.push_back(node);
            else droppedStart = p;
        }
        if (*p == '{') {
            open.pushObject();
            ++p;
            expect = Expect::keyOrEnd;
            return;
        }
        // Inside a dropped container, a run of "[" is taken in one go.
        const std::size_t arrays = open.depth() >= kept.size() ? run('[', npos) : 1;
        open.pushArrays(arrays);
        p += arrays;
        expect = Expect::valueOrEnd;
    };
    auto leave = [&] {
        if (*p != ']' && *p != '}') return false;
        do {
            // Inside a dropped container, a run of "]" is taken in one go, short of the
            // outermost dropped container, whose end is handled below.
            if (const std::size_t inside = open.depth() - kept.size(); *p == ']' && inside > 2) {
                if (const std::size_t arrays = run(']', inside - 1); arrays > 1) {
                    if (!open.popArrays(arrays)) return false;
                    p += arrays;
                    continue;
                }
            }
            if ((*p++ == '}') != open.pop()) return false;
            if (open.depth() < kept.size()) {
                kept.pop_back();
                break;
            }
            if (open.depth() == kept.size()) {
                const auto offset = [&](const char* at) { return at - json.data(); };
                std::fill(json.begin() + offset(droppedStart + 1), json.begin() + offset(p - 1),
                          ' ');
                break;
            }
        } while (p != end && (*p == ']' || *p == '}'));
        expect = Expect::commaOrEnd;
        return true;
    };
    auto scalar = [&](char c) -> const char* {
        if (c == '"') return stringEnd(p + 1, end);
        // A number the reader could find too big is left to it: at most 300 integer digits and
        // two exponent digits.
        if (c == '-' || (c >= '0' && c <= '9')) return numberEnd(p, end, 300, 2);
        const std::string_view rest(p, static_cast<std::size_t>(end - p));
        for (const std::string_view literal : {"true", "false", "null"})
            if (rest.starts_with(literal)) return p + literal.size();
        return nullptr;  // NaN and the infinities too: the builder refuses some spellings
    };

    for (;;) {
        while (p != end && static_cast<unsigned char>(*p) <= ' ' && isJsonWhitespace(*p)) ++p;
        if (p == end) return;
        const char c = *p;
        switch (expect) {
            case Expect::valueOrEnd:
            case Expect::value:
                if (c == '{' || c == '[') {
                    enter();
                    break;
                }
                if (c == ']' && expect == Expect::valueOrEnd) {
                    if (!leave()) return;
                    break;
                }
                if (const char* after = scalar(c)) {
                    p = after;
                    expect = Expect::commaOrEnd;
                    break;
                }
                return;
            case Expect::keyOrEnd:
            case Expect::key: {
                if (c == '}' && expect == Expect::keyOrEnd) {
                    if (!leave()) return;
                    break;
                }
                const char* after = c == '"' ? stringEnd(p + 1, end) : nullptr;
                if (after == nullptr) return;
                if (open.depth() == kept.size()) {
                    // Escapes would reach the builder decoded; they never occur on the path.
                    const std::string_view name(p + 1, static_cast<std::size_t>(after - p - 2));
                    if (name.find('\\') != npos) return;
                    member = kept.back()->member(name);
                }
                p = after;
                expect = Expect::colon;
                continue;
            }
            case Expect::colon:
                if (c != ':') return;
                ++p;
                expect = Expect::value;
                continue;
            case Expect::commaOrEnd:
                if (c == ',') {
                    ++p;
                    expect = open.inObject() ? Expect::key : Expect::value;
                    continue;
                }
                if (!leave()) return;
                break;
        }
        if (open.depth() == 0) return;  // the end of the root value
    }
}

struct Parsed {
    rapidjson::ParseResult result;
    std::string rejected;
};

// Parses `json` in place; `data` receives the kept part.
Parsed parseInto(std::string& json, HydratedData& data, bool skimDropped) {
    constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseNanAndInfFlag |
                               rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
    json.reserve(json.size() + readerOverread);
    if (skimDropped) blankDroppedContainers(json);
    Parsed parsed;
    auto generate = [&](HydratedData& document) {
        rapidjson::InsituStringStream stream(json.data());
        PrunedBuilder builder(document);
        rapidjson::Reader reader;
        parsed.result = reader.Parse<flags>(stream, builder);
        parsed.rejected = builder.rejected();
        if (parsed.result.IsError()) return false;
        // Checked here rather than by the reader, which takes a NUL byte for the end of the text.
        for (std::size_t i = stream.Tell(); i < json.size(); ++i) {
            if (!isJsonWhitespace(json[i])) {
                parsed.result.Set(rapidjson::kParseErrorDocumentRootNotSingular, i);
                return false;
            }
        }
        return true;
    };
    data.Populate(generate);
    return parsed;
}

bool isNumberCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Index just past the string whose contents start at `i`. Rewrites each lone high-surrogate
// escape to "\ufffd" (same length) on the way.
std::size_t passString(std::string& json, std::size_t i) {
    while (i < json.size()) {
        if (json[i] == '"') return i + 1;
        if (json[i] != '\\') {
            ++i;
            continue;
        }
        unsigned high = 0;
        unsigned low = 0;
        if (i + 1 < json.size() && json[i + 1] == 'u' && isHex4(json, i + 2, high) &&
            high >= 0xD800 && high <= 0xDBFF) {
            const bool paired = i + 8 <= json.size() && json[i + 6] == '\\' &&
                                json[i + 7] == 'u' && isHex4(json, i + 8, low) && low >= 0xDC00 &&
                                low <= 0xDFFF;
            if (!paired) json.replace(i, 6, "\\ufffd");
            i += paired ? 12 : 6;
            continue;
        }
        i += 2;
    }
    return i;
}

// The reader refuses two things that JSON allows: numbers too large for a double, and escapes of
// lone high surrogates. Rewrites both in place at the same length: every number becomes "0" and
// spaces (the walk reads no number's value), and such an escape becomes "\ufffd" (neither one
// equals a member name or an ASCII link).
void rewriteReaderLimits(std::string& json) {
    std::size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        if (c == '"') {
            i = passString(json, i + 1);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < json.size() && isNumberCharacter(json[end])) ++end;
            if (numberEnd(json.data() + i, json.data() + end) == json.data() + end) {
                json[i] = '0';
                std::fill(json.begin() + static_cast<std::ptrdiff_t>(i + 1),
                          json.begin() + static_cast<std::ptrdiff_t>(end), ' ');
            }
            i = end;
        } else {
            ++i;
        }
    }
}

std::string describe(const Parsed& parsed) {
    switch (parsed.result.Code()) {
        case rapidjson::kParseErrorTermination:
            return parsed.rejected;
        case rapidjson::kParseErrorDocumentRootNotSingular:
            return "more text follows the value";
        default: {
            std::string reason = rapidjson::GetParseError_En(parsed.result.Code());
            if (!reason.empty() && reason.back() == '.') reason.pop_back();
            return reason;
        }
    }
}

}  // namespace

std::optional<std::string_view> findHydrationTextOld(std::string_view page) {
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
        if (end == npos || end < begin) {
            end = findIn(page, begin, scriptEnd);
            if (end == npos) return std::nullopt;
        }
        const void* lineFeed = std::memchr(page.data() + begin, '\n', end - begin);
        if (lineFeed == nullptr) return page.substr(begin, end - begin);
        // No marker on the rest of this line can reach a "</script" either.
        from = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - page.data()) + 1;
    }
    return std::nullopt;
}

HydratedData parseHydrationText(std::string_view text, bool skimDropped = true);

HydratedData extractHydratedData(std::string_view page) {
    const auto text = findHydrationTextOld(page);
    if (!text)
        throw Error(operation,
                    "the page holds no hydration data: no line has \"window._SSR_HYDRATED_DATA=\" "
                    "followed by \"</script\". Check that the link opens a video's watch page and "
                    "that the cookie is current");
    return parseHydrationText(*text);
}

HydratedData parseHydrationText(std::string_view text, bool skimDropped) {
    std::string json = withUndefinedReplaced(text);
    HydratedData data;
    Parsed parsed = parseInto(json, data, skimDropped);
    if (parsed.result.Code() == rapidjson::kParseErrorNumberTooBig ||
        parsed.result.Code() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid) {
        json = withUndefinedReplaced(text);  // the first parse decoded strings in place
        rewriteReaderLimits(json);
        parsed = parseInto(json, data, skimDropped);
    }
    if (parsed.result.IsError())
        throw Error(operation, "the page's hydration data is not valid JSON: " + describe(parsed) +
                                   " (at byte " + std::to_string(parsed.result.Offset()) +
                                   " of the data)");
    return data;
}

}  // namespace legacy
