#include "resolve/extract.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "resolve/data_path.h"
#include "resolve/error.h"

namespace resolve {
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

std::string withUndefinedReplaced(std::string_view text) {
    static constexpr std::string_view undefined = "undefined";
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t hit; (hit = findIn(text, from, undefined)) != npos;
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

struct Parsed {
    rapidjson::ParseResult result;
    std::string rejected;
};

// Parses `json` in place; `data` receives the kept part.
Parsed parseInto(std::string& json, HydratedData& data) {
    constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseNanAndInfFlag |
                               rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
    // The reader's SSE2 scans load aligned 16-byte blocks, up to 15 bytes past the terminating
    // NUL; those bytes must lie inside the buffer.
    json.reserve(json.size() + 15);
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

bool isNumberCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool isJsonNumber(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i > start;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0') ++i;
    else if (i >= t.size() || t[i] < '1' || t[i] > '9' || !digits()) return false;
    if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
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
            if (isJsonNumber(std::string_view(json).substr(i, end - i))) {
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

HydratedData extractHydratedData(std::string_view page) {
    const auto text = findHydrationText(page);
    if (!text)
        throw Error(operation,
                    "the page holds no hydration data: no line has \"window._SSR_HYDRATED_DATA=\" "
                    "followed by \"</script\". Check that the link opens a video's watch page and "
                    "that the cookie is current");
    std::string json = withUndefinedReplaced(*text);
    HydratedData data;
    Parsed parsed = parseInto(json, data);
    if (parsed.result.Code() == rapidjson::kParseErrorNumberTooBig ||
        parsed.result.Code() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid) {
        json = withUndefinedReplaced(*text);  // the first parse decoded strings in place
        rewriteReaderLimits(json);
        parsed = parseInto(json, data);
    }
    if (parsed.result.IsError())
        throw Error(operation, "the page's hydration data is not valid JSON: " + describe(parsed) +
                                   " (at byte " + std::to_string(parsed.result.Offset()) +
                                   " of the data)");
    return data;
}

}  // namespace resolve
