#include "resolve/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

namespace {

// `bytes` repaired in pieces that end at each of `cuts`, or nothing when the result would pass
// `maxBytes`.
std::optional<std::string> repaired(std::string_view bytes, const std::vector<std::size_t>& cuts,
                                    std::size_t maxBytes) {
    resolve::utf8::Repair repair;
    std::string out;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        if (!repair.add(bytes.substr(from, cut - from), out, maxBytes)) return std::nullopt;
        from = cut;
    }
    if (!repair.add(bytes.substr(from), out, maxBytes) || !repair.finish(out, maxBytes))
        return std::nullopt;
    return out;
}

TEST(Utf8, IllFormedSequencesBecomeOneReplacementEachWhereverThePiecesEnd) {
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
        {"truncated, then a new sequence", "\xF0\x9F\x98\xE4\xB8\xAD", fffd + "\xE4\xB8\xAD"},
        {"truncated at the end", "ab\xF0\x9F\x98", "ab" + fffd},
        {"overlong form", "\xC0\xAF", fffd + fffd},
        {"overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"overlong three-byte form of NUL", "\xE0\x80\x80", fffd + fffd + fffd},
        {"overlong four-byte form of NUL", "\xF0\x80\x80\x80", fffd + fffd + fffd + fffd},
        {"overlong four-byte form of U+FFFF", "\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd},
        {"the smallest three- and four-byte forms", "\xE0\xA0\x80\xF0\x90\x80\x80",
         "\xE0\xA0\x80\xF0\x90\x80\x80"},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"invalid lead byte", "\xFF", fffd},
        {"NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
        // ASCII is passed over sixteen bytes at a time, then eight: a bad byte in each place of
        // a block and of a word, and after a whole one. The cuts move where they begin.
        {"a bad byte after eight ASCII bytes", "abcdefgh\xFFijklmnop",
         "abcdefgh" + fffd + "ijklmnop"},
        {"a bad byte last in a word", "abcdefg\x80hijklmnop", "abcdefg" + fffd + "hijklmnop"},
        {"a bad byte last in a block", std::string(15, 'a') + "\x80" + std::string(9, 'z'),
         std::string(15, 'a') + fffd + std::string(9, 'z')},
        {"a cut sequence after sixteen ASCII bytes", std::string(16, 'a') + "\xE4\xB8",
         std::string(16, 'a') + fffd},
        {"a sequence after nine ASCII bytes", "abcdefghi\xE4\xB8\xAD" + std::string(8, 'z'),
         "abcdefghi\xE4\xB8\xAD" + std::string(8, 'z')},
        // Non-ASCII is read in runs, each sequence whole or cut short by a piece's end.
        {"a run of two-, three- and four-byte sequences",
         "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE6\x96\x87",
         "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE6\x96\x87"},
        {"a bad sequence inside a run", "\xE4\xB8\xAD\xE4\xB8\xE6\x96\x87\xED\xA0\x80z",
         "\xE4\xB8\xAD" + fffd + "\xE6\x96\x87" + fffd + fffd + fffd + "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve::utf8::isValid(c.bytes), c.bytes == c.expected);
        // Whole, and cut into two and into three pieces at every place, empty pieces included.
        std::vector<std::vector<std::size_t>> splits = {{}};
        for (std::size_t i = 0; i <= c.bytes.size(); ++i)
            for (std::size_t j = i; j <= c.bytes.size(); ++j) splits.push_back({i, j});
        for (const auto& cuts : splits) {
            SCOPED_TRACE(testing::Message() << "cut at " << testing::PrintToString(cuts));
            EXPECT_EQ(repaired(c.bytes, cuts, c.expected.size()), c.expected);
            // The limit holds for the result, which a replacement makes up to three times as long.
            EXPECT_EQ(repaired(c.bytes, cuts, c.expected.size() - 1), std::nullopt);
        }
    }
}

// Long text is checked sixteen bytes at a time, each byte against the three before it, and read
// byte by byte only around a fault and in a piece's last bytes. Text one byte a piece never meets
// the blocks, so it tells what the blocks must say: random mixes of ASCII, characters of each
// length and each kind of fault, so that every kind falls on every place in a block and across
// the boundary between two.
TEST(Utf8, TextReadInBlocksIsRepairedAsWhenReadByteByByte) {
    const std::vector<std::string> parts = {
        "a", "abcdefghijklmnopqrstu", "\xC3\xA9", "\xDF\xBF", "\xE4\xB8\xAD", "\xE0\xA0\x80",
        "\xED\x9F\xBF", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
        // Faults: a continuation alone, leads cut short, overlong forms, surrogates, past
        // U+10FFFF, bytes that start nothing.
        "\x80", "\xBF", "\xC3", "\xE4\xB8", "\xF0\x9F\x98", "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF",
        "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
        "\xFF", "\xFE"};
    std::mt19937 random(20261218);
    std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1);
    std::uniform_int_distribution<int> length(1, 40);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // A third well-formed throughout, as pages are, so that blocks run on to the end.
        const bool clean = round % 3 == 0;
        for (int n = length(random); n > 0; --n) {
            const std::string& part = parts[pick(random)];
            if (clean && !resolve::utf8::isValid(part)) continue;
            text += part;
        }
        std::vector<std::size_t> everyByte(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) everyByte[i] = i;
        const auto expected = repaired(text, everyByte, 4 * text.size());
        SCOPED_TRACE(testing::PrintToString(text));
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(repaired(text, {}, 4 * text.size()), expected);
        EXPECT_EQ(repaired(text, {text.size() / 2}, 4 * text.size()), expected);
        EXPECT_EQ(resolve::utf8::isValid(text), *expected == text);
    }
    // Nothing at all, not even an address: no step back from it.
    EXPECT_TRUE(resolve::utf8::isValid(std::string_view{}));
}

}  // namespace
