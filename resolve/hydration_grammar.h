#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The grammar of a watch page's hydration data, read in one pass: JSON, with NaN, Infinity and
// -Infinity as numbers; every "undefined" read as "[]" wherever it stands, inside strings too;
// numbers of any size; escapes of lone surrogates; no byte-order mark; nothing but white space
// after the value. Only the values a Keeper keeps are decoded and handed on; the rest is checked
// and passed over.
namespace resolve::grammar {

// What the reader tells of the values it keeps. It asks only inside containers kept so far, so a
// Keeper sees nothing of the data it drops. The root value is always kept.
class Keeper {
public:
    virtual ~Keeper() = default;

    // Inside a kept object: whether to keep the member named `name` (escapes decoded).
    virtual bool keepMember(std::string_view name) = 0;
    // Inside a kept array: whether to keep its next element.
    virtual bool keepElement() = 0;

    // A kept value. A number comes as written; a string decoded, its "undefined" read as "[]".
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void number(std::string_view text) = 0;
    virtual void string(std::string_view text) = 0;
    virtual void startObject() = 0;
    virtual void endObject() = 0;
    virtual void startArray() = 0;
    virtual void endArray() = 0;
};

// The first fault in a text: what it is, and at which byte of the text.
struct Fault {
    std::string what;
    std::size_t offset;

    bool operator==(const Fault&) const = default;
};

// Reads `text` as hydration data, telling `keeper` of the values it keeps; the first fault, if
// any, after which the keeper is told nothing more.
std::optional<Fault> read(std::string_view text, Keeper& keeper);

}  // namespace resolve::grammar
