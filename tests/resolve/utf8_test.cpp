#include "resolve/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, IllFormedSequencesBecomeOneReplacementEach) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"ascii", "plain text", "plain text"},
        {"two, three and four byte sequences", "\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80",
         "\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
        {"lone continuation byte", "a\x80z", "a" + fffd + "z"},
        {"truncated sequence is one subpart", "a\xE4\xB8z", "a" + fffd + "z"},
        {"truncated at the end", "ab\xF0\x9F\x98", "ab" + fffd},
        {"overlong form", "\xC0\xAF", fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"invalid lead byte", "\xFF", fffd},
        {"NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve::utf8::toValid(std::string(c.bytes)), c.expected);
        EXPECT_EQ(resolve::utf8::isValid(c.bytes), c.bytes == c.expected);
        // The limit holds for the result, which a replacement makes up to three times as long.
        EXPECT_EQ(resolve::utf8::toValid(std::string(c.bytes), c.expected.size()), c.expected);
        EXPECT_EQ(resolve::utf8::toValid(std::string(c.bytes), c.expected.size() - 1),
                  std::nullopt);
    }
}

}  // namespace
