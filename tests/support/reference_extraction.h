#pragma once

#include <string>
#include <string_view>

// The plain way to extract hydration data, the oracle that the library's one-pass grammar is
// checked against: every "undefined" rewritten to "[]", then RapidJSON's full DOM, with the
// mendings for where its reader and our JSON part ways.
namespace reference {

// What extracting `text` the plain way and walking the result comes to: the link pairs or the
// walk's failure after "kept; walk: ", or the extraction's failure message.
std::string outcome(std::string_view text);

// The same for the library's extraction of `text`.
std::string libraryOutcome(std::string_view text);

}  // namespace reference
