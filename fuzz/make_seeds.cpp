// Writes the fuzzers' seeds and the page dictionary into the folder given as the one argument:
//   page/     watch pages, for the page and search fuzzers
//   base64/   main_url texts
//   answer/   what an attempt's process sends the window
//   page.dict the marker, the script end and the names along the data path

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "attempt/channel.h"
#include "resolve/data_path.h"
#include "watch_page.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A dictionary entry: the text in quotes, with what libFuzzer cannot read as-is escaped.
std::string dictEntry(std::string_view token) {
    std::string entry = "\"";
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            entry += '\\';
            entry += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            entry += hex;
        } else {
            entry += c;
        }
    }
    return entry + "\"\n";
}

std::string pageDictionary() {
    std::vector<std::string> tokens = {"window._SSR_HYDRATED_DATA=",
                                       "window",
                                       "_SSR_HYDRATED_DATA=",
                                       "</script",
                                       "\n",
                                       "é",
                                       "中",
                                       "😀",
                                       "undefined",
                                       "\"720p\"",
                                       "\"720P\"",
                                       "NaN",
                                       "Infinity",
                                       "-Infinity",
                                       "1e400",
                                       "\\ud800",
                                       "\\udc00",
                                       "\\u0000",
                                       "[[",
                                       "]]",
                                       "]]]",
                                       "{\"a\":["};
    namespace p = resolve::data_path;
    for (const std::string_view name : p::toStreams)
        tokens.push_back("\"" + std::string(name) + "\":");
    for (const std::string_view name : {p::audioList, p::videoList, p::definition, p::mainUrl})
        tokens.push_back("\"" + std::string(name) + "\":");
    std::string dictionary;
    for (const std::string& token : tokens) dictionary += dictEntry(token);
    return dictionary;
}

void writeSeeds(const fs::path& root) {
    const std::string chineseLink = "https://v/视频?名=值";

    write(root / "page" / "sample.html", fake::samplePage());
    // A failing walk: one audio stream, and a 720p stream in capitals.
    write(root / "page" / "one-audio.html",
          fake::watchPage(fake::hydrationJson({{"720P", chineseLink}}, {"https://a/only"})));
    // What the grammar takes beyond plain JSON: a number too large, a lone surrogate, the number
    // names, and "undefined" inside strings and after a backslash.
    write(root / "page" / "reader-limits.html",
          fake::watchPage(R"({"anyVideo":{"n":1e400,"s":"\ud800","t":[NaN,-Infinity]}})"));
    write(
        root / "page" / "undefined-in-strings.html",
        fake::watchPage(R"({"anyVideo":{"a undefined":"undefined\\undefined","b":"\undefined"}})"));
    // Objects in a dropped array, each closed by its own bracket: one byte more or less closes
    // one by a run of "]".
    write(root / "page" / "dropped-nesting.html",
          fake::watchPage(R"({"anyVideo":{"other":[[{"a":[[1]]},[{"b":[2]}]]]},"x":[{"c":[]}]})"));
    write(root / "page" / "two-markers.html",
          "window._SSR_HYDRATED_DATA=1\nwindow._SSR_HYDRATED_DATA={}</script>");
    // The character between "window" and the name, in each UTF-8 length.
    for (const std::string_view character : {"é", "中", "😀"})
        write(root / "page" / ("after-window-" + std::to_string(character.size()) + ".html"),
              "window" + std::string(character) + "_SSR_HYDRATED_DATA=[]</script>");

    write(root / "base64" / "no-padding", fake::base64("https://a.b/cd"));
    write(root / "base64" / "one-pad", fake::base64("https://a.b/cde"));
    write(root / "base64" / "two-pads", fake::base64("https://a.b/c"));
    write(root / "base64" / "line-breaks", "aHR0c\r\nHM6Ly9h *LmIv-Yw=\n=");
    write(root / "base64" / "chinese", fake::base64(chineseLink));

    using attempt::encodeFailure;
    using attempt::FailureKind;
    write(root / "answer" / "pairs-then-done", attempt::encodePair("https://v/1\nhttps://a/1") +
                                                   attempt::encodePair(chineseLink) +
                                                   attempt::encodeDone());
    write(root / "answer" / "failure",
          encodeFailure({FailureKind::error, "fetchWatchPage", "cannot fetch \x1b[31m\xc2\x9b"}));
    write(root / "answer" / "other-failure",
          encodeFailure({FailureKind::other, "std::length_error", "basic_string"}));

    write(root / "page.dict", pageDictionary());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    try {
        writeSeeds(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
