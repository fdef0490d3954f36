// Any main_url text through the decoding. A link it returns, encoded again, must give back the
// text's Base64 characters (up to the bits the last one leaves unused); a text of well-formed
// padded Base64 may fail only for not decoding to UTF-8.

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "resolve/error.h"
#include "resolve/streams.h"
#include "watch_page.h"

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// What a decoder reads of `text`: its alphabet characters and "=", in order.
std::string significant(std::string_view text) {
    std::string kept;
    for (const char c : text)
        if (c == '=' || alphabet.find(c) != std::string_view::npos) kept += c;
    return kept;
}

// Alphabet characters, then only as many "=" as make whole groups of four.
bool isWellFormed(std::string_view base64) {
    const std::size_t data =
        base64.find('=') == std::string_view::npos ? base64.size() : base64.find('=');
    const std::size_t pads = base64.size() - data;
    return base64.find_first_not_of('=', data) == std::string_view::npos && data % 4 != 1 &&
           pads == (4 - data % 4) % 4;
}

// Whether two encodings of one length agree, the last character's unused bits aside.
bool sameBits(std::string_view given, std::string_view canonical) {
    if (given.size() != canonical.size()) return false;
    if (given.empty()) return true;
    const std::size_t pads = canonical.size() - canonical.find_last_not_of('=') - 1;
    const std::size_t last = canonical.size() - pads - 1;
    const std::size_t unused = pads * 2;
    return given.substr(0, last) == canonical.substr(0, last) &&
           given.substr(last + 1) == canonical.substr(last + 1) &&
           alphabet.find(given[last]) >> unused == alphabet.find(canonical[last]) >> unused;
}

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const rapidjson::Value value(rapidjson::StringRef(text.data(), text.size()));
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string base64 = significant(text);
    try {
        const std::string link = resolve::decodeMainUrl(value);
        if (!ascii || !sameBits(base64, fake::base64(link)))
            fail("decoded to something else", text);
    } catch (const resolve::Error& e) {
        const bool utf8Fault =
            std::string_view(e.what()).ends_with("does not decode to UTF-8 text");
        if (ascii && isWellFormed(base64) && !utf8Fault) fail(e.what(), text);
    }
    return 0;
}
