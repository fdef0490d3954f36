// Any page through the search, the JSON extraction and the stream walk. Extraction must come out
// the same with and without its quick pass over dropped containers. Where the hydration text
// also parses in full, walking what extraction kept must go exactly as walking the full parse:
// the pruning may drop nothing the walk reads.

#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "resolve/error.h"
#include "resolve/extract.h"
#include "resolve/extract_detail.h"
#include "resolve/streams.h"

namespace {

struct Walk {
    std::vector<std::string> pairs;
    std::string failure;

    bool operator==(const Walk&) const = default;
};

Walk walk(const rapidjson::Value& data) {
    Walk result;
    try {
        resolve::resolveStreamLinks(data,
                                    [&](const std::string& pair) { result.pairs.push_back(pair); });
    } catch (const resolve::Error& e) {
        result.failure = e.what();
    }
    return result;
}

// The text extraction parses: every "undefined" read as an empty array.
std::string asExtractionReadsIt(std::string_view text) {
    static constexpr std::string_view undefined = "undefined";
    std::string json(text);
    for (std::size_t at = 0; (at = json.find(undefined, at)) != std::string::npos; at += 2)
        json.replace(at, undefined.size(), "[]");
    return json;
}

void print(const char* name, const Walk& w) {
    std::fprintf(stderr, "%s: %zu pairs, failure \"%s\"\n", name, w.pairs.size(), w.failure.c_str());
    for (const std::string& pair : w.pairs) std::fprintf(stderr, "  %s\n", pair.c_str());
}

// The walk of what parsing `text` keeps, or the parse's failure.
Walk extractAndWalk(std::string_view text, bool skimDropped) {
    try {
        return walk(resolve::detail::parseHydrationText(text, skimDropped));
    } catch (const resolve::Error& e) {
        return {{}, std::string("extraction: ") + e.what()};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(bytes), size);
    const auto text = resolve::findHydrationText(page);
    if (!text) return 0;
    const Walk fromKept = extractAndWalk(*text, true);
    if (const Walk unskimmed = extractAndWalk(*text, false); fromKept != unskimmed) {
        print("with the quick pass", fromKept);
        print("without it", unskimmed);
        std::abort();
    }
    if (fromKept.failure.starts_with("extraction: ")) return 0;

    const std::string json = asExtractionReadsIt(*text);
    rapidjson::Document full;
    full.Parse<rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag>(json.data(),
                                                                                 json.size());
    if (full.HasParseError()) return 0;  // extraction goes further than the reader alone
    const Walk fromFull = walk(full);
    if (fromKept != fromFull) {
        print("walk of the kept data", fromKept);
        print("walk of the full parse", fromFull);
        std::abort();
    }
    return 0;
}
