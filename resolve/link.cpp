/*
 * Turns link text into a Link for http and https only. readLink cleans the raw text and hands it
 * to a Parser, whose run reads the scheme and then either copies a base link and lets relative()
 * replace parts of it, or reads a new host and port in authority(). Both routes end in path() and
 * query(), which append percent-encoded segments and the query to the Link being built; nothing
 * after a "#" is stored. Hosts pass through parseHost, which yields a bracketed IPv6 form, a
 * dotted IPv4 form or a lower-case ASCII domain. Every refusal throws LinkError, most of them
 * through fail.
 */
#include "resolve/link.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "resolve/printable.h"

// The parser follows the WHATWG URL standard's basic URL parser for the special schemes http and
// https, state by state where a state matters here; comments name the standard's states.
namespace resolve {
namespace {

// Every message from fail starts with this, with the detail after it in parentheses, as in "...
// URL (it names no host)".
constexpr std::string_view notUrl = "the link is not an absolute http or https URL";

[[noreturn]] void fail(std::string_view detail) {
    throw LinkError(std::string(notUrl) + " (" + std::string(detail) + ")");
}

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiHex(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isSlash(char c) { return c == '/' || c == '\\'; }
// Only ASCII letters change, so the bytes of a UTF-8 sequence pass through untouched and no locale
// is consulted.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Expects a byte that passed isAsciiHex; 'F' and 'f' both give 15, and any other byte gives a
// meaningless value.
unsigned hexValue(char c) {
    if (isAsciiDigit(c)) return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>(lower(c) - 'a' + 10);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// The bytes that a browser percent-encodes in a path, and in the query of an http(s) URL.
bool inPathSet(unsigned char c) {
    // Every byte above 0x7E is in the set, so each byte of a UTF-8 character is encoded on its
    // own: "é", bytes C3 A9, becomes "%C3%A9".
    return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' ||
           c == '?' || c == '`' || c == '{' || c == '}';
}
bool inQuerySet(unsigned char c) {
    // Unlike the path set, this set encodes the apostrophe and leaves "?", "`", "{" and "}" as
    // they are.
    return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' ||
           c == '\'';
}

// Appends to out rather than replacing it, with upper-case hex digits, so a space becomes "%20".
void percentEncode(std::string& out, std::string_view text, bool (*inSet)(unsigned char)) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (inSet(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
}

// A "%" that is not followed by two hex digits is copied as it stands, so "%41b" becomes "Ab"
// while "%4" and "%zz" stay unchanged.
std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isAsciiHex(text[i + 1]) &&
            isAsciiHex(text[i + 2])) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Always returns at least one part, empty ones included: "" gives one empty part, "a..b" gives
// "a", "" and "b", and "a." gives "a" and "". Callers therefore use back() without a check.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at - from));
        if (at == std::string_view::npos) return parts;
        from = at + 1;
    }
}

// The IPv4 number parser: decimal, octal after a leading 0, hexadecimal after 0x. Values past
// 2^32 are kept at 2^32, which every caller refuses.
std::optional<std::uint64_t> ipv4Number(std::string_view text) {
    // An empty text is no number. "0x" alone reads as 0, since the prefix is taken off and no
    // digit is left to refuse.
    if (text.empty()) return std::nullopt;
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && lower(text[1]) == 'x') {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        // In octal the digits "8" and "9" are refused; letters count only in radix 16.
        const bool valid = radix == 16 ? isAsciiHex(c) : isAsciiDigit(c) && hexValue(c) < radix;
        if (!valid) return std::nullopt;
        // The clamp keeps value * radix from overflowing on a long run of digits.
        value = std::min<std::uint64_t>(value * radix + hexValue(c), std::uint64_t{1} << 32);
    }
    return value;
}

// Whether the host is meant as an IPv4 address: its last label is a number.
bool endsInANumber(std::string_view host) {
    std::vector<std::string_view> labels = split(host, '.');
    // One trailing dot is ignored, so "1.2.3.4." ends in "4". A host of only "." is left with an
    // empty last label, which ends in no number.
    if (labels.back().empty()) {
        if (labels.size() == 1) return false;
        labels.pop_back();
    }
    const std::string_view last = labels.back();
    // Labels of decimal digits count even when ipv4Number would refuse them: "09" ends in a
    // number, and ipv4Address then refuses it as bad octal.
    if (!last.empty() && std::all_of(last.begin(), last.end(), isAsciiDigit)) return true;
    return ipv4Number(last).has_value();
}

std::string ipv4Address(std::string_view host) {
    std::vector<std::string_view> parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) fail("the host is no valid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (const std::string_view part : parts) {
        const auto number = ipv4Number(part);
        if (!number) fail("the host is no valid IPv4 address");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) fail("the host is no valid IPv4 address");
    // The last part fills every byte the earlier parts leave, so with n parts it must stay below
    // 2^(8*(5-n)). "127.1" lets the last part reach 2^24 - 1, and a single part may be anything
    // below 2^32. The clamp in ipv4Number makes overlong parts fail here.
    if (numbers.back() >= std::uint64_t{1} << (8 * (5 - numbers.size())))
        fail("the host is no valid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string(address >> shift & 0xFF);
        if (shift > 0) out += '.';
    }
    return out;
}

// The IPv6 parser, and the serializer that writes the shortest form.
std::string ipv6Address(std::string_view text) {
    auto invalid = [] { fail("the host is no valid IPv6 address"); };
    // Eight 16-bit pieces. compress is the index where "::" stands, or -1 if there is none.
    std::array<unsigned, 8> pieces{};
    int pieceIndex = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    // A leading "::" takes both colons and leaves compress and pieceIndex at 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':') invalid();
        p += 2;
        compress = ++pieceIndex;
    }
    while (p < text.size()) {
        if (pieceIndex == 8) invalid();
        // A colon here is the second one of a "::" after a piece. A second "::" is refused, and
        // the index skips one piece because "::" stands for at least one zero piece.
        if (at(p) == ':') {
            if (compress >= 0) invalid();
            ++p;
            compress = ++pieceIndex;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < text.size() && isAsciiHex(at(p))) {
            value = value * 16 + hexValue(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0 || pieceIndex > 6) invalid();
            p -= length;
            int numbersSeen = 0;
            while (p < text.size()) {
                if (numbersSeen > 0) {
                    if (at(p) != '.' || numbersSeen >= 4) invalid();
                    ++p;
                }
                if (!isAsciiDigit(at(p))) invalid();
                int piece = -1;
                while (isAsciiDigit(at(p))) {
                    const int digit = at(p) - '0';
                    if (piece == 0) invalid();  // a leading zero
                    piece = piece < 0 ? digit : piece * 10 + digit;
                    if (piece > 255) invalid();
                    ++p;
                }
                pieces[pieceIndex] = pieces[pieceIndex] * 0x100 + static_cast<unsigned>(piece);
                if (++numbersSeen % 2 == 0) ++pieceIndex;
            }
            if (numbersSeen != 4) invalid();
            break;
        }
        // A colon after a piece must be followed by more text, so "1:" is refused. Any other
        // character after a piece is refused.
        if (at(p) == ':') {
            if (++p == text.size()) invalid();
        } else if (p < text.size()) {
            invalid();
        }
        pieces[pieceIndex++] = value;
    }
    if (compress >= 0) {
        // Moves the pieces read after "::" to the end. For "1::2", compress 2 and pieceIndex 3
        // give one swap, which moves 2 from piece 2 to piece 7 and leaves 1:0:0:0:0:0:0:2.
        for (int swaps = pieceIndex - compress, i = 7; i != 0 && swaps > 0; --i, --swaps)
            std::swap(pieces[i], pieces[compress + swaps - 1]);
    } else if (pieceIndex != 8) {
        invalid();
    }

    // The first longest run of two or more zero pieces becomes "::".
    int runStart = -1;
    // Starting at 1 lets only runs of two or more zero pieces qualify. The strict comparison keeps
    // the first of equal runs.
    int runLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > runLength) {
            runStart = i;
            runLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == runStart) {
            // The piece before the run has already written its ":", so only one more is added
            // unless the run starts the address. A run that reaches the end gives "[1::]".
            out += i == 0 ? "::" : ":";
            i += runLength - 1;
            continue;
        }
        std::string piece;
        // Lower-case hex without leading zeros. The empty test makes a zero piece write "0".
        for (unsigned v = pieces[i]; piece.empty() || v != 0; v >>= 4)
            piece.insert(piece.begin(), hex[v & 0xF]);
        out += piece;
        if (i != 7) out += ':';
    }
    return out + "]";
}

bool isForbiddenInDomain(unsigned char c) {
    return c <= 0x20 || c == 0x7F || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' ||
           c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' ||
           c == '%';
}

// Domain to ASCII: plain ASCII names are only lower-cased; international names and punycode
// labels go through IDNA (UTS #46, non-transitional), as in a browser.
std::string domainToAscii(const std::string& domain) {
    const bool ascii = std::all_of(domain.begin(), domain.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool punycode = false;
    for (const std::string_view label : split(domain, '.'))
        punycode = punycode || equalsIgnoringCase(label.substr(0, 4), "xn--");
    // A plain ASCII name with no "xn--" label, in any case, never reaches libidn2.
    if (ascii && !punycode) {
        std::string out = domain;
        std::transform(out.begin(), out.end(), out.begin(), lower);
        return out;
    }
    // Since Unicode 15.1, UTS #46 maps capital sharp s (U+1E9E) to sharp s, which the
    // non-transitional mapping keeps ("xn--zca"); libidn2's older tables still make it "ss".
    std::string mapped = domain;
    for (std::size_t at = 0; (at = mapped.find("\xE1\xBA\x9E", at)) != std::string::npos;)
        mapped.replace(at, 3, "\xC3\x9F");
    char* converted = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(mapped.c_str()),
                                  reinterpret_cast<std::uint8_t**>(&converted),
                                  IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    // Frees the buffer on every exit, the throw from fail included, after the return has copied it
    // into a std::string. If the pointer is still null after a failure, unique_ptr does not call
    // idn2_free.
    const std::unique_ptr<char, decltype(&idn2_free)> owned(converted, &idn2_free);
    if (rc != IDN2_OK)
        fail(std::string("the host is no valid international name: ") + idn2_strerror(rc));
    return converted;
}

// The host parser for http and https.
std::string parseHost(std::string_view text) {
    // "[" without a closing "]" is refused before parsing. The brackets are stripped for
    // ipv6Address, which adds them back.
    if (text.starts_with('[')) {
        if (!text.ends_with(']')) fail("the host is no valid IPv6 address");
        return ipv6Address(text.substr(1, text.size() - 2));
    }
    // Decoding comes first, so percent-encoded non-ASCII names reach IDNA as UTF-8 and the
    // forbidden-byte check sees the decoded bytes: "a%2Fb" becomes "a/b" and is refused.
    const std::string domain = domainToAscii(percentDecode(text));
    if (domain.empty() || std::any_of(domain.begin(), domain.end(), [](char c) {
            return isForbiddenInDomain(static_cast<unsigned char>(c));
        }))
        fail("the host holds a character that no host name can hold");
    return endsInANumber(domain) ? ipv4Address(domain) : domain;
}

bool isSingleDot(std::string_view s) { return s == "." || equalsIgnoringCase(s, "%2e"); }
bool isDoubleDot(std::string_view s) {
    return s == ".." || equalsIgnoringCase(s, ".%2e") || equalsIgnoringCase(s, "%2e.") ||
           equalsIgnoringCase(s, "%2e%2e");
}

class Parser {
public:
    Parser(std::string_view input, const Link* base) : input_(input), base_(base) {}

    Link run() {
        const std::size_t schemeEnd = schemeLength();
        // Without a scheme, the whole input is relative to the base, which must exist.
        if (schemeEnd == 0) {
            if (base_ == nullptr) fail("no scheme, such as https://, begins it");
            copyBase();
            relative();
            return url_;
        }
        std::string scheme(input_.substr(0, schemeEnd));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), lower);
        if (scheme != "http" && scheme != "https")
            throw LinkError("the link's scheme is " + printable(scheme, 24) +
                            "; only http and https links can be fetched");
        url_.https = scheme == "https";
        // Skips the ":" after the scheme.
        p_ = schemeEnd + 1;
        // Special relative or authority state: "http:path" is relative to an http base.
        if (base_ != nullptr && base_->https == url_.https && !rest().starts_with("//")) {
            copyBase();
            relative();
            return url_;
        }
        authority();
        return url_;
    }

private:
    std::string_view rest() const { return input_.substr(p_); }
    char at(std::size_t i) const { return i < input_.size() ? input_[i] : '\0'; }
    bool atEnd() const { return p_ >= input_.size(); }

    // The length of a scheme followed by ":", or 0.
    std::size_t schemeLength() const {
        if (input_.empty() || !isAsciiAlpha(input_[0])) return 0;
        std::size_t i = 1;
        while (i < input_.size() && (isAsciiAlpha(input_[i]) || isAsciiDigit(input_[i]) ||
                                     input_[i] == '+' || input_[i] == '-' || input_[i] == '.'))
            ++i;
        return i < input_.size() && input_[i] == ':' ? i : 0;
    }

    void copyBase() { url_ = *base_; }

    // Relative state, with url_ a copy of the base: what the input replaces of it.
    void relative() {
        // An empty input leaves the base whole, query included.
        if (atEnd()) return;
        const char c = input_[p_];
        if (isSlash(c)) {
            // Two slashes of either kind start a new host under the base's scheme.
            if (isSlash(at(p_ + 1))) return authority();  // relative slash state
            // A single slash starts a path from the root, which replaces the base's path and
            // query.
            url_.segments.clear();
            url_.query.reset();
            ++p_;
            return path();
        }
        if (c == '?') {
            ++p_;
            return query();
        }
        if (c == '#') return;
        // Anything else resolves against the base's directory: base path /a/b with input "c" gives
        // /a/c.
        url_.query.reset();
        if (!url_.segments.empty()) url_.segments.pop_back();
        path();
    }

    // Special authority ignore slashes state, authority state, host state and port state.
    void authority() {
        while (!atEnd() && isSlash(input_[p_])) ++p_;
        const std::size_t end = std::min(input_.find_first_of("/\\?#", p_), input_.size());
        const std::string_view hostAndPort = input_.substr(p_, end - p_);
        if (hostAndPort.find('@') != std::string_view::npos)
            throw LinkError(
                "the link holds a user name or password (before an \"@\"), which a watch page's "
                "link never has");
        std::size_t colon = std::string_view::npos;
        bool insideBrackets = false;
        for (std::size_t i = 0; i < hostAndPort.size(); ++i) {
            if (hostAndPort[i] == '[') insideBrackets = true;
            if (hostAndPort[i] == ']') insideBrackets = false;
            // Only a colon outside brackets starts the port, so "[::1]:8080" splits after the "]".
            if (hostAndPort[i] == ':' && !insideBrackets) {
                colon = i;
                break;
            }
        }
        const std::string_view host = hostAndPort.substr(0, colon);
        if (host.empty()) fail("it names no host");
        url_.host = parseHost(host);
        // Port and path are reset because url_ may still hold a base's values when authority() is
        // reached from relative().
        url_.port.reset();
        if (colon != std::string_view::npos) port(hostAndPort.substr(colon + 1));
        url_.segments.clear();
        url_.query.reset();
        p_ = end;
        // Path start state: the first slash only opens the path.
        if (!atEnd() && isSlash(input_[p_])) ++p_;
        path();
    }

    void port(std::string_view text) {
        // An empty port, as in "h:/", leaves none.
        if (text.empty()) return;
        unsigned long value = 0;
        for (const char c : text) {
            if (!isAsciiDigit(c)) fail("the port is no number");
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Each digit is checked against 65535 as it arrives, so no run of digits can overflow.
            // "0080" reads as 80.
            if (value > 65535) fail("the port is above 65535");
        }
        if (value != (url_.https ? 443u : 80u)) url_.port = static_cast<unsigned>(value);
    }

    // Path state: segments end at "/" or "\"; dot segments act on the path as they stand.
    void path() {
        std::string segment;
        for (;; ++p_) {
            const char c = at(p_);
            const bool end = atEnd() || c == '?' || c == '#';
            if (!end && !isSlash(c)) {
                // Bytes are encoded one at a time. Since "." and "%" are outside the path set, the
                // dot tests below see "%2e" as it was typed.
                percentEncode(segment, std::string_view(&input_[p_], 1), inPathSet);
                continue;
            }
            if (isDoubleDot(segment)) {
                if (!url_.segments.empty()) url_.segments.pop_back();
                // A dot segment at the end leaves an empty last segment, so "/a/b/.." and "/a/."
                // both give "/a/".
                if (end) url_.segments.emplace_back();
            } else if (isSingleDot(segment)) {
                if (end) url_.segments.emplace_back();
            } else {
                url_.segments.push_back(std::move(segment));
            }
            segment.clear();
            if (end) break;
        }
        // A "#" ends the path, and nothing after it is read.
        if (at(p_) == '?') {
            ++p_;
            query();
        }
    }

    void query() {
        // The query runs to the first "#" or the end. A bare "?" still sets query to "", so text()
        // writes the "?".
        const std::size_t end = std::min(input_.find('#', p_), input_.size());
        std::string encoded;
        percentEncode(encoded, input_.substr(p_, end - p_), inQuerySet);
        url_.query = std::move(encoded);
        p_ = end;
    }

    // Views the cleaned copy made in readLink, which lives until run returns.
    std::string_view input_;
    const Link* base_;
    std::size_t p_ = 0;
    Link url_;
};

}  // namespace

// Puts a "/" before each segment: ["a", ""] gives "/a/", and no segments give "/".
std::string Link::path() const {
    std::string out;
    for (const std::string& segment : segments) out += "/" + segment;
    return out.empty() ? "/" : out;
}

std::string Link::text() const {
    std::string out(scheme());
    out += "://" + host;
    // Only non-default ports are stored, so no port is written for http on 80 or https on 443.
    if (port) out += ":" + std::to_string(*port);
    out += path();
    if (query) out += "?" + *query;
    return out;
}

std::string Link::brief() const { return printable(text(), 200); }

Link readLink(std::string_view text, const Link* base) {
    // Tabs and line breaks are dropped wherever they stand; spaces around are trimmed.
    std::string input;
    input.reserve(text.size());
    for (const char c : text) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        // Other bytes below 0x20 are refused rather than dropped.
        if (static_cast<unsigned char>(c) < 0x20)
            throw LinkError("the link holds a control character, which no link can hold");
        input += c;
    }
    const std::size_t first = input.find_first_not_of(' ');
    // With a base, an input of nothing but spaces becomes empty, and run returns the base
    // unchanged.
    if (first == std::string::npos && base == nullptr) fail("it is empty");
    input = first == std::string::npos
                ? std::string()
                : input.substr(first, input.find_last_not_of(' ') - first + 1);
    return Parser(input, base).run();
}

}  // namespace resolve
