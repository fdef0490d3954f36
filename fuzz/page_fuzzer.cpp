// Any page through the search, the JSON extraction and the stream walk. Extraction must come out
// exactly as the plain reference has it: the same link pairs or walk failure from what it keeps,
// or the same failure message, the byte it names included.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reference_extraction.h"
#include "resolve/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(bytes), size);
    const auto text = resolve::findHydrationText(page);
    if (!text) return 0;
    const std::string ours = reference::libraryOutcome(*text);
    const std::string plain = reference::outcome(*text);
    if (ours != plain) {
        std::fprintf(stderr, "extraction: %s\nreference:  %s\n", ours.c_str(), plain.c_str());
        std::abort();
    }
    return 0;
}
