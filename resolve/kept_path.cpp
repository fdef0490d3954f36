#include "resolve/kept_path.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "resolve/data_path.h"
#include "resolve/error.h"

namespace resolve {
namespace {

// The places a kept value can stand in, numbered: the objects along the path, one per name in
// data_path::toStreams, the root first; then the stream object at its end, either list, an
// element of a list, and a value that keeps nothing inside it.
constexpr std::size_t pathLength = data_path::toStreams.size();
constexpr std::size_t streamsPlace = pathLength;
constexpr std::size_t listPlace = pathLength + 1;
constexpr std::size_t streamPlace = pathLength + 2;
constexpr std::size_t leafPlace = pathLength + 3;

std::optional<std::size_t> memberPlace(std::size_t place, std::string_view name) {
    if (place < pathLength) {
        if (name == data_path::toStreams[place]) return place + 1;
    } else if (place == streamsPlace) {
        if (name == data_path::audioList || name == data_path::videoList) return listPlace;
    } else if (place == streamPlace) {
        if (name == data_path::definition || name == data_path::mainUrl) return leafPlace;
    }
    return std::nullopt;
}

std::optional<std::size_t> elementPlace(std::size_t place) {
    if (place == listPlace) return streamPlace;
    return std::nullopt;
}

// Whether a number that no double holds, written as the grammar takes it, is too large for one
// rather than too small: whether its first significant digit, moved by the exponent, stands at
// the units or above.
bool tooLarge(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    const std::size_t e = std::min(text.find_first_of("eE"), text.size());
    const std::string_view digits = text.substr(0, e);
    const std::size_t point = std::min(digits.find('.'), digits.size());
    const std::size_t first = digits.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    const auto power =
        static_cast<long long>(point) - static_cast<long long>(first) - (first < point ? 1 : 0);
    // The exponent may have any number of digits.
    const std::string_view written = e < text.size() ? text.substr(e + 1) : std::string_view();
    long long exponent = 0;
    for (const char c : written)
        if (c >= '0' && c <= '9') exponent = std::min(exponent * 10 + (c - '0'), 1LL << 40);
    return power + (written.starts_with('-') ? -exponent : exponent) >= 0;
}

}  // namespace

void KeptPath::countKept() {
    if (++keptInAll_ <= maxKept) return;
    throw Error(operation::extractHydratedData,
                "the page's hydration data holds more than " + std::to_string(maxKept) +
                    " members and list elements on the way to the streams; a watch page holds a "
                    "few dozen");
}

bool KeptPath::keepMember(std::string_view name) {
    const auto place = memberPlace(frames_.back().place, name);
    if (!place) return false;
    countKept();
    next_ = *place;
    ++frames_.back().kept;
    out_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()), true);
    return true;
}

bool KeptPath::keepElement() {
    const auto place = elementPlace(frames_.back().place);
    if (!place) return false;
    countKept();
    next_ = *place;
    ++frames_.back().kept;
    return true;
}

void KeptPath::null() { out_.Null(); }
void KeptPath::boolean(bool value) { out_.Bool(value); }
void KeptPath::number(std::string_view text) {
    // The walk reads no number's value; the value is kept for whoever looks at the data. It is
    // read as JSON writes it whatever the locale, which Qt takes from the environment: under a
    // decimal comma, strtod would read 2.5 as 2.
    double value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec ==
        std::errc::result_out_of_range) {
        const double magnitude = tooLarge(text) ? std::numeric_limits<double>::infinity() : 0.0;
        value = text.starts_with('-') ? -magnitude : magnitude;
    }
    out_.Double(value);
}
void KeptPath::string(std::string_view text) {
    out_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()), true);
}

void KeptPath::startObject() { open(true); }
void KeptPath::endObject() { close(true); }
void KeptPath::startArray() { open(false); }
void KeptPath::endArray() { close(false); }

void KeptPath::open(bool object) {
    frames_.push_back({next_, 0});
    if (object)
        out_.StartObject();
    else
        out_.StartArray();
}

void KeptPath::close(bool object) {
    const unsigned kept = frames_.back().kept;
    frames_.pop_back();
    if (object)
        out_.EndObject(kept);
    else
        out_.EndArray(kept);
}

}  // namespace resolve
