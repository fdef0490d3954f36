/*
 * Tests the channel's wire format, where a message is a header (a four-byte little-endian length
 * and a kind byte, as header() builds it) followed by a body. Each encoder's output has its header
 * stripped by bodyOf and goes back through the matching decoder, so field values must survive the
 * round trip. Size limits are checked by the encoder and by the decoder or Framer. A Framer, told
 * whether it serves the requesting side, cuts fed bytes into messages and judges each header
 * before its body arrives. reportable() makes text fit for display.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "attempt/channel.h"

namespace {

using namespace attempt;
using namespace std::chrono_literals;

// A message's body with its header cut off, as a Framer hands it on.
std::string bodyOf(const std::string& message) { return message.substr(headerBytes); }

// A length as the channel writes it: four bytes, little-endian.
std::string lengthOf(std::size_t length) {
    std::string out;
    // Byte i is the length shifted right by 8*i, so the lowest byte comes first: 258 gives 02 01
    // 00 00. Bits above 32 are dropped.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(length >> (8 * i)));
    return out;
}

std::string header(std::uint32_t length, Kind kind) {
    return lengthOf(length) + static_cast<char>(kind);
}

TEST(Channel, RequestCarriesTheLinkTheCookieAndEveryOption) {
    // The cookie holds the bytes 0x80 and 0xff, which are not valid UTF-8, so the round trip must
    // carry text as raw bytes.
    Request sent{"https://www.example.com/7018?x=1", std::string("a=1; b=\x80\xff"), {}};
    sent.options.connectTimeout = 1ms;
    sent.options.totalTimeout = 2ms;
    sent.options.floorWindow = 3ms;
    sent.options.floorBytes = 4;
    // This value needs more than 32 bits, so it can only pass if the option is carried wider than
    // a four-byte length.
    sent.options.maxPageBytes = std::size_t{5} << 40;
    // A negative count must come back with its sign.
    sent.options.maxRedirects = -6;
    // The explicit length of 11 keeps the embedded NUL, which a plain C string would cut off.
    sent.options.trustedCertificates = std::string("-----BEGIN\0", 11);

    const Request got = decodeRequest(bodyOf(encodeRequest(sent)));
    EXPECT_EQ(got.url, sent.url);
    EXPECT_EQ(got.cookie, sent.cookie);
    EXPECT_EQ(got.options.connectTimeout, 1ms);
    EXPECT_EQ(got.options.totalTimeout, 2ms);
    EXPECT_EQ(got.options.floorWindow, 3ms);
    EXPECT_EQ(got.options.floorBytes, 4u);
    EXPECT_EQ(got.options.maxPageBytes, std::size_t{5} << 40);
    EXPECT_EQ(got.options.maxRedirects, -6);
    EXPECT_EQ(got.options.trustedCertificates, sent.options.trustedCertificates);
}

TEST(Channel, FieldsOverTheirLimitsAreRefusedOnBothSides) {
    // On the sending side one byte over a limit throws, whichever field carries it.
    EXPECT_THROW(encodeRequest({std::string(maxTextBytes + 1, 'x'), "", {}}), ChannelError);
    EXPECT_THROW(encodeRequest({"", std::string(maxTextBytes + 1, 'x'), {}}), ChannelError);
    EXPECT_THROW(encodePair(std::string(maxPairBytes + 1, 'x')), ChannelError);

    const std::string request = bodyOf(encodeRequest({"a", "b", {}}));
    // A link one byte over its limit, all of it there; and one at its limit, which is read.
    auto withLink = [&](std::size_t size) {
        const std::string link(size, 'l');
        std::string body = request;
        // The first 5 bytes of the body are the link's four-byte length and its single byte "a".
        // Replacing them leaves the cookie field intact, so a size of 3 gives 03 00 00 00 "lll"
        // followed by the cookie field.
        body.replace(0, 5, lengthOf(size) + link);
        return body;
    };
    // A link exactly at the limit still decodes.
    EXPECT_EQ(decodeRequest(withLink(maxTextBytes)).url, std::string(maxTextBytes, 'l'));
    const struct {
        const char* name;
        std::string body;
        const char* message;
    } cases[] = {
        {"cut short", request.substr(0, request.size() - 1), "the request is cut short"},
        {"trailing bytes", request + "x", "the request has 1 bytes after its last field"},
        {"field too long", withLink(maxTextBytes + 1),
         "the request holds a field of 1048577 bytes; the most is 1048576"},
        {"empty", "", "the request is cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Each case must throw a ChannelError with exactly its text; reaching ADD_FAILURE
            // means the body was accepted.
            decodeRequest(c.body);
            ADD_FAILURE() << "decoded";
        } catch (const ChannelError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Channel, FailuresKeepKindOperationAndMessage) {
    const Failure sent{FailureKind::other, "std::length_error", "basic_string::_M_create"};
    const Failure got = decodeFailure(bodyOf(encodeFailure(sent)));
    EXPECT_EQ(got.kind, sent.kind);
    EXPECT_EQ(got.operation, sent.operation);
    EXPECT_EQ(got.message, sent.message);

    // A sender cuts what is too long; a receiver refuses it.
    const Failure longOne{FailureKind::error, std::string(100, 'o'), std::string(100'000, 'm')};
    // Unlike encodeRequest, encodeFailure cuts over-long fields to their limits instead of
    // throwing.
    const Failure cut = decodeFailure(bodyOf(encodeFailure(longOne)));
    EXPECT_EQ(cut.operation.size(), maxOperationBytes);
    EXPECT_EQ(cut.message.size(), maxFailureTextBytes);

    std::string unknownKind = bodyOf(encodeFailure(sent));
    // The body's first byte is the failure's kind, and 9 is not one the decoder accepts.
    unknownKind[0] = 9;
    EXPECT_THROW(decodeFailure(unknownKind), ChannelError);
}

// One byte past each message's last field, counted in its length, as the receiving side takes
// it: through its Framer, then the kind's decoder. Done has no field, so its byte is a body; a
// pair's body is the pair whole, so a byte there is a byte of the pair, and one past its length
// is the next message's header.
TEST(Channel, AByteAfterTheLastFieldIsRefusedOnBothSides) {
    auto withByte = [](std::string message) {
        message += 'x';
        // After the 'x' is appended, the header is rewritten to count it, so the Framer passes the
        // byte on as part of the body and the decoder or the Framer must reject it.
        message.replace(0, 4, lengthOf(message.size() - headerBytes));
        return message;
    };
    const struct {
        const char* name;
        bool request;
        std::string message;
        const char* error;
    } cases[] = {
        {"request", true, withByte(encodeRequest({"https://a/", "c=1", {}})),
         "the request has 1 bytes after its last field"},
        {"failure", false,
         withByte(encodeFailure({FailureKind::error, "fetchWatchPage", "cannot fetch"})),
         "the failure has 1 bytes after its last field"},
        {"done", false, withByte(encodeDone()), "a message of 1 bytes where the most is 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Framer framer(c.request);
        framer.feed(c.message);
        try {
            // For the done case next() throws by itself, because a done may carry no body; the
            // request and failure cases throw from their decoders.
            const std::optional<Message> message = framer.next();
            ASSERT_TRUE(message.has_value());
            if (message->kind == Kind::request) decodeRequest(message->body);
            if (message->kind == Kind::failure) decodeFailure(message->body);
            ADD_FAILURE() << "taken";
        } catch (const ChannelError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(Channel, FramerCutsAStreamFedByteByByte) {
    const std::string stream = encodePair("v\na") + encodePair("") + encodeDone();
    // false makes this the window's side, which accepts pairs and done.
    Framer framer(false);
    std::vector<Message> messages;
    for (const char byte : stream) {
        // Each single byte is followed by draining next() until it yields nothing, so a message is
        // seen only once its last byte has arrived.
        framer.feed(std::string_view(&byte, 1));
        while (auto message = framer.next()) messages.push_back(*message);
    }
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].kind, Kind::pair);
    EXPECT_EQ(messages[0].body, "v\na");
    EXPECT_EQ(messages[1].body, "");
    EXPECT_EQ(messages[2].kind, Kind::done);
    // Every fed byte was used up in a message, so nothing is left buffered.
    EXPECT_FALSE(framer.pending());
}

TEST(Channel, FramerRefusesAHeaderBeforeItsBodyArrives) {
    const struct {
        const char* name;
        bool request;
        std::string bytes;
    } cases[] = {
        {"unknown kind", false, header(0, static_cast<Kind>(0xFF))},
        {"a request to the window", false, header(0, Kind::request)},
        {"an answer to the attempt", true, header(0, Kind::done)},
        {"a pair over its limit", false, header(maxPairBytes + 1, Kind::pair)},
        {"a failure over its limit", false, header(maxFailureBytes + 1, Kind::failure)},
        {"a done with a body", false, header(1, Kind::done)},
        {"a request over its limit", true, header(0xFFFFFFFF, Kind::request)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Framer framer(c.request);
        // Only a header is fed, so next() must refuse on the header alone: a kind wrong for this
        // side, a length over that kind's limit, or a body on a done.
        framer.feed(c.bytes);
        EXPECT_THROW(framer.next(), ChannelError);
    }
}

TEST(Channel, ReportableTextEscapesControlsAndBadBytesAndIsBounded) {
    const struct {
        std::string text;
        std::size_t most;
        std::string expected;
    } cases[] = {
        {"cannot fetch https://a/b: Couldn't connect", 100,
         "cannot fetch https://a/b: Couldn't connect"},
        {"页面 \"dynamic_video_list[1]\" \\ ok", 100, "页面 \"dynamic_video_list[1]\" \\ ok"},
        {"line\nbreak\r\x1b[2Jbell\x07\x7f", 100, "line\\x0abreak\\x0d\\x1b[2Jbell\\x07\\x7f"},
        {"C1 \xc2\x9b"
         "31m, then U+00A0 \xc2\xa0",
         100, "C1 \\xc2\\x9b31m, then U+00A0 \xc2\xa0"},
        {"bad \xff, cut \xe4\xb8, overlong \xc0\xaf, surrogate \xed\xa0\x80", 200,
         "bad \\xff, cut \\xe4\\xb8, overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
        {"overlong three- and four-byte forms \xe0\x80\x80 \xf0\x80\x80\x80, past U+10FFFF "
         "\xf4\x90\x80\x80",
         200,
         "overlong three- and four-byte forms \\xe0\\x80\\x80 \\xf0\\x80\\x80\\x80, past "
         "U+10FFFF \\xf4\\x90\\x80\\x80"},
        // Bidirectional controls would show a link reversed; neighbours of theirs stay.
        {"https://\u202emoc.live\u202c/renew \u2067x\u2069 \u061c \u200e\u200f, not \u2010 \u202f",
         200,
         "https://\\xe2\\x80\\xaemoc.live\\xe2\\x80\\xac/renew \\xe2\\x81\\xa7x\\xe2\\x81\\xa9 "
         "\\xd8\\x9c \\xe2\\x80\\x8e\\xe2\\x80\\x8f, not \u2010 \u202f"},
        {std::string(10'000, 'a'), 8, "aaaaaaaa..."},
        {std::string(10, '\x01'), 8, "\\x01\\x01..."},
        {std::string("nul\0end", 7), 100, "nul\\x00end"},
    };
    // Control bytes, invalid or overlong UTF-8 and bidirectional controls become \xNN per byte,
    // while other valid characters stay. The bound `most` counts output bytes: with 8, ten \x01
    // bytes leave room for two four-character escapes before "..." is added.
    for (const auto& c : cases) EXPECT_EQ(reportable(c.text, c.most), c.expected) << c.text;
}

}  // namespace
