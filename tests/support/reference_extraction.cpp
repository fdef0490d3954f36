#include "reference_extraction.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "resolve/error.h"
#include "resolve/extract_detail.h"
#include "resolve/streams.h"

namespace reference {
namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::string_view undefined = "undefined";

std::string walk(const rapidjson::Value& data) {
    std::string result = "kept; walk: ";
    try {
        resolve::resolveStreamLinks(data, [&](const std::string& pair) { result += pair + "|"; });
    } catch (const resolve::Error& e) {
        result += e.what();
    }
    return result;
}

// The text with each "undefined" turned into "[]", and where each stood in the original.
struct Rewritten {
    std::string json;
    std::vector<std::size_t> undefinedAt;

    explicit Rewritten(std::string_view text) {
        std::size_t from = 0;
        for (std::size_t at; (at = text.find(undefined, from)) != npos;
             from = at + undefined.size()) {
            json.append(text.substr(from, at - from));
            json += "[]";
            undefinedAt.push_back(at);
        }
        json.append(text.substr(from));
    }

    // The byte of the original text that `offset` in the rewritten one stands for.
    std::size_t original(std::size_t offset) const {
        constexpr std::size_t shrink = undefined.size() - 2;
        std::size_t shift = 0;
        for (const std::size_t at : undefinedAt) {
            const std::size_t rewrittenAt = at - shift;
            if (offset < rewrittenAt) break;
            if (offset < rewrittenAt + 2) return at;
            shift += shrink;
        }
        return offset + shift;
    }
};

// Forwards the reader's events to a document, refusing the spellings of numbers that the reader
// takes but our JSON does not: Inf, -Inf, -NaN and the like.
class Checked : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Checked> {
public:
    explicit Checked(rapidjson::Document& out) : out_(out) {}

    bool Null() { return out_.Null(); }
    bool Bool(bool b) { return out_.Bool(b); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view number(text, length);
        if (number.find_first_of("IN") != npos && number != "NaN" && number != "Infinity" &&
            number != "-Infinity") {
            rejected = std::string(number) + " is not a number";
            return false;
        }
        return out_.Double(0);
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return out_.String(text, length, true);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        return out_.Key(text, length, true);
    }
    bool StartObject() { return out_.StartObject(); }
    bool EndObject(rapidjson::SizeType members) { return out_.EndObject(members); }
    bool StartArray() { return out_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return out_.EndArray(elements); }

    std::string rejected;

private:
    rapidjson::Document& out_;
};

bool isJsonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Turns the number at `at`, which the reader found too big, into a zero of the same length and
// the same parts: the integer part becomes 0 after spaces, the digits of the fraction and the
// exponent 0. What follows the number then reads as it did.
void zeroNumber(std::string& json, std::size_t at) {
    auto c = [&](std::size_t i) { return i < json.size() ? json[i] : '\0'; };
    auto zeroDigits = [&](std::size_t i) {
        for (; isDigit(c(i)); ++i) json[i] = '0';
        return i;
    };
    std::size_t end = c(at) == '-' ? at + 1 : at;
    end = c(end) == '0' ? end + 1 : zeroDigits(end);
    json.replace(at, end - at, std::string(end - at - 1, ' ') + "0");
    if (c(end) == '.' && isDigit(c(end + 1))) end = zeroDigits(end + 1);
    if (c(end) == 'e' || c(end) == 'E') {
        std::size_t exponent = end + 1;
        if (c(exponent) == '+' || c(exponent) == '-') ++exponent;
        zeroDigits(exponent);
    }
}

// The named number at `at` as written, when there is one: a name, then a fraction and an
// exponent, which the reader has found well formed before it found the number too big.
std::string_view namedNumber(const std::string& json, std::size_t at) {
    const std::string_view rest = std::string_view(json).substr(at);
    auto digitsFrom = [&](std::size_t i) {
        while (i < rest.size() && isDigit(rest[i])) ++i;
        return i;
    };
    std::size_t end = rest.starts_with('-') ? 1 : 0;
    if (end == rest.size() || (rest[end] != 'N' && rest[end] != 'I')) return {};
    end = std::min(rest.find_first_not_of("NaIfinity", end), rest.size());
    if (end < rest.size() && rest[end] == '.') end = digitsFrom(end + 1);
    if (end < rest.size() && (rest[end] == 'e' || rest[end] == 'E')) {
        ++end;
        if (end < rest.size() && (rest[end] == '+' || rest[end] == '-')) ++end;
        end = digitsFrom(end);
    }
    return rest.substr(0, end);
}

}  // namespace

std::string outcome(std::string_view text) {
    Rewritten rewritten(text);
    std::string& json = rewritten.json;
    constexpr unsigned flags = rapidjson::kParseNanAndInfFlag |
                               rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
    for (;;) {
        rapidjson::Document data;
        rapidjson::ParseResult result;
        std::string rejected;
        auto generate = [&](rapidjson::Document& out) {
            Checked checked(out);
            rapidjson::StringStream stream(json.c_str());
            rapidjson::Reader reader;
            result = reader.Parse<flags>(stream, checked);
            rejected = checked.rejected;
            if (result.IsError()) return false;
            // The reader stops at a NUL byte, which our JSON does not take for the end.
            for (std::size_t i = stream.Tell(); i < json.size(); ++i) {
                if (!isJsonWhitespace(json[i])) {
                    result.Set(rapidjson::kParseErrorDocumentRootNotSingular, i);
                    return false;
                }
            }
            return true;
        };
        data.Populate(generate);
        // The reader refuses two things our JSON allows. Each is mended where the reader stopped,
        // at the same length, and the text read again: a number too large for a double becomes
        // a zero (the walk reads no number's value), an escape of a lone high surrogate U+FFFD.
        const std::string_view named = result.Code() == rapidjson::kParseErrorNumberTooBig
                                           ? namedNumber(json, result.Offset())
                                           : std::string_view();
        if (result.Code() == rapidjson::kParseErrorNumberTooBig && named.empty()) {
            zeroNumber(json, result.Offset());
            continue;
        }
        if (result.Code() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid) {
            json.replace(result.Offset(), 6, "\\ufffd");
            continue;
        }
        if (!result.IsError()) return walk(data);

        std::string what;
        if (!named.empty()) {
            // A name with a large exponent after it: refused for the name, whatever its size.
            what = std::string(named) + " is not a number";
        } else if (result.Code() == rapidjson::kParseErrorTermination) {
            what = rejected;
        } else if (result.Code() == rapidjson::kParseErrorDocumentRootNotSingular) {
            what = "more text follows the value";
        } else {
            what = rapidjson::GetParseError_En(result.Code());
            what.pop_back();  // the full stop
        }
        return "the page's hydration data is not valid JSON: " + what + " (at byte " +
               std::to_string(rewritten.original(result.Offset())) + " of the data)";
    }
}

std::string libraryOutcome(std::string_view text) {
    try {
        return walk(resolve::detail::parseHydrationText(text));
    } catch (const resolve::Error& e) {
        return e.what();
    }
}

}  // namespace reference
