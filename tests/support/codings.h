#pragma once

#include <string>
#include <string_view>

// The content codings a watch page may arrive in, for the fake servers.
namespace fake {

// At zlib's default level, as servers commonly compress.
std::string gzip(std::string_view text);
// zlib's format, or with `raw` the bare deflate stream that some servers send instead.
std::string deflate(std::string_view text, bool raw = false);
// Quality 5 is what servers commonly use for pages made per request.
std::string brotli(std::string_view text, int quality = 5);

// A small body that the coding ("gzip", "deflate" or "br") turns into `bytes` zero bytes;
// made without holding them.
std::string zeroBomb(std::string_view coding, std::size_t bytes);

}  // namespace fake
