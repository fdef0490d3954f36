#include "resolve/printable.h"

#include <gtest/gtest.h>

namespace {

TEST(Printable, EscapesWhatActsOnATerminalAndCutsAtWholeCharacters) {
    const struct {
        const char* name;
        std::string text;
        std::size_t most;
        std::string shown;
    } cases[] = {
        {"plain text and CJK stay", "gzip 页面", 100, "gzip 页面"},
        {"ESC, BEL, CR, tab and NUL", std::string("\x1b]0;t\x07\r\t\0", 9), 100,
         "\\x1b]0;t\\x07\\x0d\\x09\\x00"},
        {"DEL", "a\x7f", 100, "a\\x7f"},
        {"C1 controls, such as CSI", "\xc2\x9b\x32J\xc2\x80\xc2\x9f\xc2\xa0", 100,
         "\\xc2\\x9b2J\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
        {"marks that reorder a line or break it", "a\u202eb\u2066c\u2028d\u200f", 100,
         "a\\xe2\\x80\\xaeb\\xe2\\x81\\xa6c\\xe2\\x80\\xa8d\\xe2\\x80\\x8f"},
        {"bytes that are not UTF-8", "\x80\xff\xe4\xb8 \xed\xa0\x80", 100,
         "\\x80\\xff\\xe4\\xb8 \\xed\\xa0\\x80"},
        {"a cut keeps whole characters", "ab页面", 4, "ab..."},
        {"a text as long as the most", "ab页", 5, "ab页"},
        {"an escaped byte counts as one", "\x1b\x1b\x1b", 2, "\\x1b\\x1b..."},
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = resolve::printable(c.text, c.most);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(resolve::printable(shown), shown) << "what is shown is shown as it stands";
    }
}

}  // namespace
