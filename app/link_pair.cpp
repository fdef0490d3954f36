/*
 * Checks an attempt's answer before the window shows it. It first checks the bytes (how many
 * lines, how long each is), then the code points (runs of marks). Any breach throws resolve::Error
 * under the name Command1_Cmd.
 */
#include "link_pair.h"

#include <QList>

#include <string_view>

#include "resolve/error.h"

namespace {

[[noreturn]] void refuse(const std::string& why) {
    throw resolve::Error("Command1_Cmd", "the attempt's answer is not a link pair: " + why);
}

}  // namespace

QString showablePair(const std::string& pair) {
    std::string_view rest = pair;
    for (int line = 1; !rest.empty() || line == 1; ++line) {
        if (line > 2) refuse("it has more than two lines");
        const std::size_t end = rest.find('\n');
        const std::string_view link = rest.substr(0, end);
        if (link.size() > maxShownLinkBytes)
            refuse("a line of " + std::to_string(link.size()) + " bytes; a link has at most " +
                   std::to_string(maxShownLinkBytes));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }

    QString text = QString::fromStdString(pair);
    int marks = 0;
    for (const char32_t c : text.toUcs4()) {
        // Invisible format characters (joiners, the soft hyphen) between marks do not end the
        // stack that the text engine draws.
        const bool mark = QChar::isMark(c) || QChar::category(c) == QChar::Other_Format;
        // Counts marks in a row and resets on any other code point. With a base letter followed by
        // 31 marks, the count passes 30 at the last mark and refuses.
        marks = mark ? marks + 1 : 0;
        if (marks > maxCombiningMarks)
            refuse("more than " + std::to_string(maxCombiningMarks) +
                   " combining marks on one character");
    }
    return text;
}
