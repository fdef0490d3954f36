// Any bytes as an attempt's process may send them to the window: through the framing, the
// failure's decoding and the escaping for a report. Whatever comes, the messages are within their
// limits and the same however the bytes are split, and a report's text is UTF-8 without control
// characters, within its bound.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "attempt/channel.h"
#include "resolve/utf8.h"

namespace {

using namespace attempt;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The messages in `stream` fed in two pieces, up to the first fault.
std::vector<Message> messagesOf(std::string_view stream, std::size_t split) {
    Framer framer(false);
    std::vector<Message> messages;
    try {
        for (const std::string_view piece : {stream.substr(0, split), stream.substr(split)}) {
            framer.feed(piece);
            while (std::optional<Message> message = framer.next())
                messages.push_back(std::move(*message));
        }
    } catch (const ChannelError&) {
        messages.push_back({Kind::request, "fault"});
    }
    return messages;
}

void checkReportable(std::string_view text, std::size_t most) {
    const std::string report = reportable(text, most);
    if (!resolve::utf8::isValid(report)) fail("a report is not UTF-8");
    for (std::size_t i = 0; i < report.size(); ++i) {
        const auto c = static_cast<unsigned char>(report[i]);
        const bool c1 =
            c == 0xC2 && i + 1 < report.size() && static_cast<unsigned char>(report[i + 1]) < 0xA0;
        if (c < 0x20 || c == 0x7F || c1) fail("a report holds a control character");
    }
    if (report.size() > most + 3) fail("a report is past its bound");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(bytes), size);
    const std::size_t split = size == 0 ? 0 : bytes[0] % (size + 1);
    const std::vector<Message> whole = messagesOf(stream, size);
    const std::vector<Message> pieces = messagesOf(stream, split);
    if (whole.size() != pieces.size()) fail("the messages depend on how the bytes are split");
    for (std::size_t i = 0; i < whole.size(); ++i)
        if (whole[i].kind != pieces[i].kind || whole[i].body != pieces[i].body)
            fail("the messages depend on how the bytes are split");

    for (const Message& message : whole) {
        if (message.kind == Kind::pair && message.body.size() > maxPairBytes)
            fail("a pair past its limit");
        if (message.kind == Kind::done && !message.body.empty()) fail("a done with a body");
        if (message.kind != Kind::failure) continue;
        try {
            const Failure failure = decodeFailure(message.body);
            if (failure.operation.size() > maxOperationBytes ||
                failure.message.size() > maxFailureTextBytes)
                fail("a failure's field past its limit");
            checkReportable(failure.message, 64);
        } catch (const ChannelError&) {
        }
    }
    checkReportable(stream, 64);
    return 0;
}
