#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// Watch pages for the benchmarks. Every page holds the same streams, so each resolves to
// expectedPair().
namespace bench {

// A page as the service serves it, of exactly `bytes` bytes (or the smallest such page, if
// larger): the hydration data on one line among many other script elements, five video
// renditions and three audio streams with Base64 links, and plenty of unrelated state with
// undefined values and Chinese text. About three fifths of it is hydration data.
std::string realisticPage(std::size_t bytes);

// A long line holding one marker every few dozen bytes and no "</script", before the real data.
std::string manyMarkersPage(std::size_t bytes);

// A marker line of `bytes` bytes: script text full of "</scrip" near misses but no "</script",
// before the real data.
std::string longMarkerLinePage(std::size_t bytes);

// `depth` nested arrays inside the hydration data.
std::string nestedPage(std::size_t depth);

// Hydration data holding an array of "undefined" about `bytes` bytes long.
std::string undefinedRunPage(std::size_t bytes);

// The link pair that every page above yields.
std::string expectedPair();

// A named page, made on first use and kept for the life of the program.
struct PageKind {
    std::string_view name;
    std::function<std::string()> make;
    // For a page built to be slow: the realistic page it is compared with has its size.
    bool slow = false;
};

// Realistic pages of 1, 5 and 50 MB, then one of each kind built to be slow.
std::span<const PageKind> pageKinds();
const std::string& page(std::string_view name);
// The realistic page as large as the page named `name`.
const std::string& sameSizeRealistic(std::string_view name);

}  // namespace bench
