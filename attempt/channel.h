#pragma once

// The socket between the window's process and an attempt's process. Each message is a 4-byte
// little-endian length of its body, a kind byte, then the body. The window sends one request;
// the attempt answers with a link pair message for each pair, in order, then one end message
// (done or failure). Every field and every message has a size limit, checked before its bytes
// are read, so a confused or hostile attempt can make the window hold no more than these.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "resolve/types.h"

namespace attempt {

// Where the attempt's process finds its end of the socket.
inline constexpr int channelDescriptor = 3;
// The operation named by failures of the attempt's process itself, outside the library.
inline constexpr const char* helperOperation = "attempt::serve";

enum class Kind : std::uint8_t { request = 1, pair = 2, done = 3, failure = 4 };

inline constexpr std::size_t headerBytes = 5;
// A link or a cookie: far beyond what the window's fields hold (32,767 characters).
inline constexpr std::size_t maxTextBytes = std::size_t{1} << 20;
// Test certificates, a few kB each.
inline constexpr std::size_t maxCertificatesBytes = std::size_t{4} << 20;
// Any other text among the fetch's options.
inline constexpr std::size_t maxOptionTextBytes = 64 * 1024;
inline constexpr std::size_t maxRequestBytes = 2 * maxTextBytes + maxCertificatesBytes + (1 << 20);
// A link pair: links of a few hundred bytes, and no browser takes one of more than 2 MB.
inline constexpr std::size_t maxPairBytes = std::size_t{1} << 20;
inline constexpr std::size_t maxOperationBytes = 64;
inline constexpr std::size_t maxFailureTextBytes = 64 * 1024;
inline constexpr std::size_t maxFailureBytes = 1 + 2 * 4 + maxOperationBytes + maxFailureTextBytes;
// Everything an attempt sends. The walk yields one pair per 720p stream, and the extraction keeps
// at most 10,000 elements.
inline constexpr std::size_t maxPairs = 10'000;
inline constexpr std::size_t maxAnswerBytes = std::size_t{64} << 20;

// A message that breaks the rules above. what() says how, for a report.
class ChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Request {
    std::string url;
    std::string cookie;
    resolve::FetchOptions options;
};

enum class FailureKind : std::uint8_t {
    error = 1,        // resolve::Error, with its operation
    outOfMemory = 2,  // std::bad_alloc
    other = 3,        // any other exception: its type and what()
};

struct Failure {
    FailureKind kind = FailureKind::error;
    std::string operation;  // the library call for an error, the exception's type for other
    std::string message;
};

// Whole messages, header included. encodeRequest throws ChannelError for a field over its limit.
std::string encodeRequest(const Request& request);
std::string encodePair(std::string_view pair);
std::string encodeDone();
std::string encodeFailure(const Failure& failure);

// Bodies, as a Framer returns them. Throw ChannelError.
Request decodeRequest(std::string_view body);
Failure decodeFailure(std::string_view body);

struct Message {
    Kind kind;
    std::string body;
};

// Cuts a byte stream into messages of the kinds one side may receive.
class Framer {
public:
    // `request`: the attempt's side, which receives one request; otherwise the window's side,
    // which receives pairs and an end.
    explicit Framer(bool request) : request_(request) {}

    void feed(std::string_view bytes);
    // The next whole message, if it has arrived. Throws ChannelError as soon as a header names
    // a kind this side does not receive or a length over that kind's limit.
    std::optional<Message> next();
    // Bytes of a message that has begun and not ended.
    bool pending() const { return start_ < buffer_.size(); }

private:
    bool request_;
    std::string buffer_;
    std::size_t start_ = 0;  // of the next message in buffer_: taken ones are dropped in bulk
};

// Text from the attempt's process, fit for a report: control characters (C0, DEL and C1) and
// bytes that are not UTF-8 written as \xNN, and cut to at most `most` bytes, then "...".
std::string reportable(std::string_view text, std::size_t most);

}  // namespace attempt
