#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "pages.h"
#include "resolve/extract.h"
#include "resolve/streams.h"

namespace bench {

// Extraction and walk, as the window runs them on a fetched page; the pairs, joined.
inline std::string resolvePair(std::string_view page) {
    const resolve::HydratedData data = resolve::extractHydratedData(page);
    std::string pairs;
    resolve::resolveStreamLinks(data, [&](const std::string& pair) { pairs += pair; });
    return pairs;
}

// Checked before measuring, so that no figure comes from a failing path.
inline bool resolvesAsExpected(std::string_view page) {
    try {
        return resolvePair(page) == expectedPair();
    } catch (const std::exception&) {
        return false;
    }
}

// The bytes that the page search and the extraction read: up to the "</script" that ends the
// hydration text, where reading stops (about four fifths into a realistic page). Speeds are
// counted over these.
inline std::size_t bytesRead(std::string_view page) {
    static constexpr std::string_view scriptEnd = "</script";
    const auto text = resolve::findHydrationText(page);
    return text ? static_cast<std::size_t>(text->data() - page.data()) + text->size() +
                      scriptEnd.size()
                : page.size();
}

template <typename Run>
double secondsOf(Run run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
