/*
 * Encodes and decodes the messages between the window and an attempt's process. Each message is a
 * header, with the body's length in its first four bytes (lowest first) and the kind in the fifth,
 * followed by the body. Writer reserves the header and fills in the length at take(). Reader
 * consumes a body field by field and throws ChannelError when it is cut short, holds an oversized
 * field or has bytes left over. Framer gathers bytes and yields whole messages, checking kind and
 * size before the body has arrived. reportable makes text from the other side fit to print.
 */
#include "attempt/channel.h"

#include <chrono>
#include <limits>
#include <type_traits>

namespace attempt {
namespace {

// Every field of FetchOptions, in order, for both directions of the request. The binding names
// them all: a field added to FetchOptions stops this compiling until it crosses here too.
template <typename Options, typename Visit>
void forEachOption(Options& options, Visit&& visit) {
    // Both encodeRequest and decodeRequest walk the options through this, so the order here is the
    // wire order for both.
    auto& [connectTimeout, totalTimeout, floorWindow, floorBytes, maxPageBytes, maxRedirects,
           trustedCertificates, cookieHost] = options;
    visit(connectTimeout);
    visit(totalTimeout);
    visit(floorWindow);
    visit(floorBytes);
    visit(maxPageBytes);
    visit(maxRedirects);
    // The certificates take a larger limit than the lambdas' default of maxOptionTextBytes.
    visit(trustedCertificates, maxCertificatesBytes);
    visit(cookieHost);
}

// True only for std::chrono::duration types, which travel as their tick count.
template <typename T>
constexpr bool isDuration = false;
template <typename Rep, typename Period>
constexpr bool isDuration<std::chrono::duration<Rep, Period>> = true;

// Lowest byte first. For example, 0x0102 in 4 bytes is 02 01 00 00.
void putNumber(std::string& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

class Writer {
public:
    // The header starts as zeros. The kind goes at offset 4, and take() writes the length over the
    // first four bytes.
    explicit Writer(Kind kind) : out_(headerBytes, '\0') { out_[4] = static_cast<char>(kind); }

    void byte(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    void number(std::int64_t value) { putNumber(out_, static_cast<std::uint64_t>(value), 8); }
    // Writes a 4-byte length, then the bytes. An oversized value throws before anything is
    // appended.
    void text(std::string_view value, std::size_t most, const char* what) {
        if (value.size() > most)
            throw ChannelError(std::string(what) + " is " + std::to_string(value.size()) +
                               " bytes long; the most an attempt takes is " + std::to_string(most));
        putNumber(out_, value.size(), 4);
        out_.append(value);
    }
    void raw(std::string_view value) { out_.append(value); }

    std::string take() {
        std::string length;
        // The length counts the body only, so encodeDone's message carries 0.
        putNumber(length, out_.size() - headerBytes, 4);
        out_.replace(0, 4, length);
        return std::move(out_);
    }

private:
    std::string out_;
};

class Reader {
public:
    Reader(std::string_view body, const char* what) : rest_(body), what_(what) {}

    // The inverse of putNumber: byte i is shifted left by 8*i.
    std::uint64_t number(std::size_t bytes) {
        const std::string_view field = take(bytes);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(field[i])} << (8 * i);
        return value;
    }
    std::string text(std::size_t most) {
        const std::uint64_t size = number(4);
        // Checked before take(), so an announced size above the limit is reported as such and
        // nothing is read.
        if (size > most)
            throw ChannelError(std::string(what_) + " holds a field of " + std::to_string(size) +
                               " bytes; the most is " + std::to_string(most));
        return std::string(take(size));
    }
    void end() const {
        if (!rest_.empty())
            throw ChannelError(std::string(what_) + " has " + std::to_string(rest_.size()) +
                               " bytes after its last field");
    }

private:
    std::string_view take(std::size_t bytes) {
        if (bytes > rest_.size()) throw ChannelError(std::string(what_) + " is cut short");
        const std::string_view field = rest_.substr(0, bytes);
        rest_.remove_prefix(bytes);
        return field;
    }

    std::string_view rest_;
    const char* what_;
};

// The largest body each kind may carry. done has an empty body, so its limit is 0.
constexpr std::size_t limitOf(Kind kind) {
    switch (kind) {
        case Kind::request: return maxRequestBytes;
        case Kind::pair: return maxPairBytes;
        case Kind::done: return 0;
        case Kind::failure: return maxFailureBytes;
    }
    return 0;
}

}  // namespace

std::string encodeRequest(const Request& request) {
    Writer out(Kind::request);
    out.text(request.url, maxTextBytes, "the link");
    out.text(request.cookie, maxTextBytes, "the cookie");
    // The default argument lets the same lambda take one argument or two, as forEachOption calls
    // it.
    forEachOption(request.options, [&](const auto& field, std::size_t most = maxOptionTextBytes) {
        using T = std::decay_t<decltype(field)>;
        if constexpr (isDuration<T>) {
            out.number(field.count());
        } else if constexpr (std::is_integral_v<T>) {
            out.number(static_cast<std::int64_t>(field));
        } else {
            out.text(field, most, "an option");
        }
    });
    return out.take();
}

Request decodeRequest(std::string_view body) {
    Reader in(body, "the request");
    Request request;
    request.url = in.text(maxTextBytes);
    request.cookie = in.text(maxTextBytes);
    forEachOption(request.options, [&](auto& field, std::size_t most = maxOptionTextBytes) {
        using T = std::decay_t<decltype(field)>;
        if constexpr (isDuration<T>) {
            // Rebuilds the duration from its tick count, so both sides must use the same duration
            // type for each field.
            field = T(static_cast<typename T::rep>(in.number(8)));
        } else if constexpr (std::is_integral_v<T>) {
            field = static_cast<T>(in.number(8));
        } else {
            field = in.text(most);
        }
    });
    // A body longer than its fields is refused, not ignored.
    in.end();
    return request;
}

std::string encodePair(std::string_view pair) {
    if (pair.size() > maxPairBytes)
        throw ChannelError("a link pair of " + std::to_string(pair.size()) + " bytes");
    Writer out(Kind::pair);
    // The pair is the whole body, with no length prefix of its own. Its size was checked against
    // the same maxPairBytes that Framer applies.
    out.raw(pair);
    return out.take();
}

std::string encodeDone() { return Writer(Kind::done).take(); }

std::string encodeFailure(const Failure& failure) {
    Writer out(Kind::failure);
    out.byte(static_cast<std::uint8_t>(failure.kind));
    // Operation and message are cut to their limits first, so text() cannot throw here and a long
    // message still travels, shortened.
    out.text(std::string_view(failure.operation).substr(0, maxOperationBytes), maxOperationBytes,
             "the operation");
    out.text(std::string_view(failure.message).substr(0, maxFailureTextBytes), maxFailureTextBytes,
             "the message");
    return out.take();
}

Failure decodeFailure(std::string_view body) {
    Reader in(body, "the failure");
    Failure failure;
    const auto kind = in.number(1);
    // Checked before the cast, so failure.kind only ever holds 1, 2 or 3.
    if (kind < 1 || kind > 3)
        throw ChannelError("the failure is of unknown kind " + std::to_string(kind));
    failure.kind = static_cast<FailureKind>(kind);
    failure.operation = in.text(maxOperationBytes);
    failure.message = in.text(maxFailureTextBytes);
    in.end();
    return failure;
}

void Framer::feed(std::string_view bytes) {
    // Bytes of messages already returned are dropped only here. next() returns copies, so nothing
    // refers to them.
    buffer_.erase(0, start_);
    start_ = 0;
    buffer_.append(bytes);
}

std::optional<Message> Framer::next() {
    const std::string_view rest = std::string_view(buffer_).substr(start_);
    if (rest.size() < headerBytes) return std::nullopt;
    Reader header(rest.substr(0, headerBytes), "the header");
    const std::uint64_t length = header.number(4);
    const auto kindByte = static_cast<std::uint8_t>(header.number(1));
    const auto kind = static_cast<Kind>(kindByte);
    // request_ picks the direction: one side accepts only requests, the other only pair, done and
    // failure.
    const bool known = request_ ? kind == Kind::request
                                : kind == Kind::pair || kind == Kind::done || kind == Kind::failure;
    if (!known) throw ChannelError("a message of unknown kind " + std::to_string(kindByte));
    // Checked on the header alone, so an oversized length fails at once instead of buffering its
    // body.
    if (length > limitOf(kind))
        throw ChannelError("a message of " + std::to_string(length) + " bytes where the most is " +
                           std::to_string(limitOf(kind)));
    // An incomplete body leaves start_ unchanged, so the header is read again once more bytes are
    // fed.
    if (rest.size() - headerBytes < length) return std::nullopt;
    start_ += headerBytes + length;
    return Message{kind, std::string(rest.substr(headerBytes, length))};
}

// Copies whole UTF-8 sequences while the result stays within `most` bytes. Controls, bidirectional
// marks and malformed bytes become \xNN escapes. When input is left over it appends "...", so the
// result can reach most + 3 bytes.
std::string reportable(std::string_view text, std::size_t most) {
    std::string out;
    std::string piece;
    auto escape = [&](unsigned char c) {
        constexpr char digits[] = "0123456789abcdef";
        piece += "\\x";
        piece += digits[c >> 4];
        piece += digits[c & 0xF];
    };
    std::size_t i = 0;
    while (i < text.size()) {
        piece.clear();
        const auto c = static_cast<unsigned char>(text[i]);
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        auto byteAt = [&](std::size_t k) {
            // Past the end it reads 0, which fails the continuation test, so a sequence cut off at
            // the end counts as malformed.
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        auto continuation = [&](std::size_t k) { return (byteAt(k) & 0xC0) == 0x80; };
        std::size_t length = 0;
        if (c < 0x80) {
            length = 1;
        } else if (c >= 0xC2 && c <= 0xDF && continuation(1)) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF && continuation(1) && continuation(2)) {
            const unsigned char second = byteAt(1);
            // E0 followed by less than A0 would be an overlong form. ED followed by A0 or more
            // encodes a surrogate.
            const bool overlong = c == 0xE0 && second < 0xA0;
            const bool surrogate = c == 0xED && second >= 0xA0;
            length = overlong || surrogate ? 0 : 3;
        } else if (c >= 0xF0 && c <= 0xF4 && continuation(1) && continuation(2) &&
                   continuation(3)) {
            const unsigned char second = byteAt(1);
            // F0 followed by less than 90 would be overlong. F4 followed by 90 or more lies beyond
            // U+10FFFF.
            const bool overlong = c == 0xF0 && second < 0x90;
            const bool beyond = c == 0xF4 && second >= 0x90;
            length = overlong || beyond ? 0 : 4;
        }
        // C0 and DEL, and U+0080 to U+009F, the C1 controls, which terminals act on as on C0;
        // and the bidirectional controls, which would show the attempt's words in another order
        // (a link reversed): U+061C, U+200E and U+200F, U+202A to U+202E, U+2066 to U+2069.
        const unsigned char second = byteAt(1);
        const unsigned char third = byteAt(2);
        const bool bidi =
            (length == 2 && c == 0xD8 && second == 0x9C) ||
            (length == 3 && c == 0xE2 && second == 0x80 &&
             (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) ||
            (length == 3 && c == 0xE2 && second == 0x81 && third >= 0xA6 && third <= 0xA9);
        const bool control = (length == 1 && (c < 0x20 || c == 0x7F)) ||
                             (length == 2 && c == 0xC2 && second < 0xA0) || bidi;
        // A malformed lead byte is taken alone. For example, C0 80 becomes "\xc0" and then "\x80".
        if (length == 0) length = 1;
        // A control of two or three bytes has each of its bytes escaped. A stray high byte is
        // escaped by the second test.
        if (control || (c >= 0x80 && length == 1)) {
            for (std::size_t k = 0; k < length; ++k) escape(byteAt(k));
        } else {
            piece.append(text.substr(i, length));
        }
        // Stops before a piece that would pass the limit, so no sequence or escape is split.
        if (out.size() + piece.size() > most) break;
        out += piece;
        i += length;
    }
    if (i < text.size()) out += "...";
    return out;
}

}  // namespace attempt
