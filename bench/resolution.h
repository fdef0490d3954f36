#pragma once

#include <chrono>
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

template <typename Run>
double secondsOf(Run run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
