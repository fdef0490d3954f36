#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace resolve {

// An http or https URL as a browser reads it (the WHATWG URL standard), in the parts that a
// request needs. Every part is in its serialized form, so two links to the same place compare
// equal part by part, and the text is one that libcurl reads the same way.
struct Link {
    bool https = false;
    std::string host;  // lower-case ASCII name, dotted IPv4 address, or "[" IPv6 address "]"
    std::optional<unsigned> port;       // absent for the scheme's default port
    std::vector<std::string> segments;  // the path, percent-encoded, dot segments resolved
    std::optional<std::string> query;   // percent-encoded, without the "?"

    std::string_view scheme() const { return https ? "https" : "http"; }
    // The path as requested: "/" and the segments.
    std::string path() const;
    // The URL as it is requested: scheme, host, port, path and query; never a fragment.
    std::string text() const;
    // The text for a message: printable (see printable()), and cut short where it is very long.
    std::string brief() const;
};

// Why a text is no link that can be fetched, as a sentence about "the link".
class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads `text` as a browser reads what is typed or sent in a Location field, relative to
// `base` when given. Tabs and line breaks are removed and the fragment is dropped; any other C0
// control character, a user name or password, a scheme other than http or https, or anything a
// browser would refuse, throws LinkError. DEL, as a browser has it, is refused in the host and
// percent-encoded in the path and query, like a space. Without a base the text must be an
// absolute URL.
Link readLink(std::string_view text, const Link* base = nullptr);

}  // namespace resolve
