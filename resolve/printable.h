#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace resolve {

// Text from outside (a server's field, a link, a message that quotes them) as it may stand in a
// report that is read on a terminal: C0 and C1 controls, DEL, the characters that reorder or
// break lines, and bytes that are not UTF-8 are shown as the escapes of their bytes, such as
// \x1b, so none of them acts on the terminal. At most `most` bytes of `text` are kept, whole
// characters only, with "..." after a cut.
std::string printable(std::string_view text, std::size_t most = std::string_view::npos);

}  // namespace resolve
