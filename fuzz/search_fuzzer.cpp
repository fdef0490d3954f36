// The page search against a regular-expression engine running the pattern it stands for. The
// engine reads UTF-8, so only valid UTF-8 pages are compared; any page must be searched safely.

#include <re2/re2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "resolve/extract.h"
#include "resolve/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const RE2 pattern("window._SSR_HYDRATED_DATA=(.*?)</script");
    const std::string_view page(reinterpret_cast<const char*>(bytes), size);
    const auto found = resolve::findHydrationText(page);
    if (!resolve::utf8::isValid(page)) return 0;

    re2::StringPiece expected;
    const bool matched =
        RE2::PartialMatch(re2::StringPiece(page.data(), page.size()), pattern, &expected);
    const bool agree =
        found.has_value() == matched &&
        (!matched || (found->data() == expected.data() && found->size() == expected.size()));
    if (!agree) {
        std::fprintf(stderr, "search: %s at %td+%zu; expression: %s at %td+%zu\n",
                     found ? "found" : "nothing", found ? found->data() - page.data() : 0,
                     found ? found->size() : 0, matched ? "matched" : "nothing",
                     matched ? expected.data() - page.data() : 0, matched ? expected.size() : 0);
        std::abort();
    }
    return 0;
}
