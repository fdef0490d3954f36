/*
 * Walks the text one UTF-8 character at a time, copying each well-formed character that does not
 * act on a terminal and writing the bytes of every other one as "\x" escapes. A byte that starts
 * no well-formed sequence is taken alone, so the walk goes on at the next byte. The cut is counted
 * in bytes of the input, never of the output, and falls only between characters.
 */
#include "resolve/printable.h"

#include "resolve/utf8.h"

namespace resolve {
namespace {

// The length of the well-formed sequence at the start of `text`, or 0.
std::size_t sequenceLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte gives the length to check: below 0x80 one byte, below 0xE0 two, below 0xF0
    // three, otherwise four; 0xE2 gives 3, and a sequence running past the end gives 0.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return length <= text.size() && utf8::isValid(text.substr(0, length)) ? length : 0;
}

char32_t codePoint(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return lead;
    // Keeps the payload bits of the lead byte: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three,
    // 0x07 for four; "é" (C3 A9) gives 0x03 << 6 | 0x29 = 0xE9.
    char32_t value = lead & (0x7F >> sequence.size());
    for (const char c : sequence.substr(1))
        value = value << 6 | (static_cast<unsigned char>(c) & 0x3F);
    return value;
}

// Controls, and the marks that reorder the text around them or start a new line.
bool actsOnTheTerminal(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void escape(std::string& out, std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
}

}  // namespace

std::string printable(std::string_view text, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text.substr(i));
        const std::size_t taken = length == 0 ? 1 : length;
        // Written as most - i so that nothing overflows. i never passes most, since i only grows
        // while taken fits; with most 5 and i 4, a two-byte character cuts.
        if (taken > most - i) {
            out += "...";
            break;
        }
        const std::string_view character = text.substr(i, taken);
        if (length == 0 || actsOnTheTerminal(codePoint(character)))
            escape(out, character);
        else
            out += character;
        i += taken;
    }
    return out;
}

}  // namespace resolve
