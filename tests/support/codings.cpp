/*
 * Builds compressed bodies for tests: gzip, zlib or raw deflate, and brotli of a given text. It
 * also builds "zero bombs", streams that expand to a chosen number of zero bytes. A zero bomb is
 * compressed from one reused 1 MiB block of zeros fed repeatedly, so a very large expanded size
 * never needs that much input memory. `zeroBomb` picks the encoder by coding name.
 */
#include "codings.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace fake {
namespace {

// Compresses in one call: the output buffer is `deflateBound` plus a margin, so `Z_FINISH` can
// complete at once. The buffer is trimmed to `total_out`, and `deflateEnd` runs before the result
// is checked, so the stream is freed even on failure.
std::string zlibCompress(std::string_view text, int windowBits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib cannot start");
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) throw std::runtime_error("zlib compression failed");
    return out;
}

// 1 << 20 is 1,048,576 bytes, the size of the zero block fed per pass.
constexpr std::size_t blockSize = 1 << 20;

// Each pass feeds `min(left, blockSize)` zeros, and only the last pass, when `left` reaches 0,
// uses `Z_FINISH`. For 2.5 MiB the passes feed 1, 1 and 0.5 MiB. With 0 bytes, the first pass
// feeds nothing and finishes at once. The inner loop drains output while the 64 KiB buffer fills
// up, or until finishing reports `Z_STREAM_END`.
std::string zlibZeros(std::size_t bytes, int windowBits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("zlib cannot start");
    const std::string zeros(blockSize, '\0');
    std::string out;
    char buffer[1 << 16];
    int rc = Z_OK;
    for (std::size_t left = bytes; rc != Z_STREAM_END;) {
        const std::size_t now = std::min(left, blockSize);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(now);
        left -= now;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            rc = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0 || (left == 0 && rc != Z_STREAM_END));
    }
    deflateEnd(&stream);
    return out;
}

// Follows the same block pattern as `zlibZeros` at quality 5. `availableOut` is 0 with no output
// pointer, so the encoder keeps its output internally and each round collects it with
// `BrotliEncoderTakeOutput`. A round repeats until the block is consumed, no output is pending
// and, on the last block, the stream is finished.
std::string brotliZeros(std::size_t bytes) {
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) throw std::runtime_error("brotli cannot start");
    BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 5);
    const std::string zeros(blockSize, '\0');
    std::string out;
    for (std::size_t left = bytes;;) {
        const std::size_t now = std::min(left, blockSize);
        left -= now;
        std::size_t availableIn = now;
        const auto* nextIn = reinterpret_cast<const uint8_t*>(zeros.data());
        const BrotliEncoderOperation operation =
            left == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        do {
            std::size_t availableOut = 0;
            if (!BrotliEncoderCompressStream(state, operation, &availableIn, &nextIn, &availableOut,
                                             nullptr, nullptr))
                throw std::runtime_error("brotli compression failed");
            std::size_t size = 0;
            const uint8_t* output = BrotliEncoderTakeOutput(state, &size);
            out.append(reinterpret_cast<const char*>(output), size);
        } while (availableIn > 0 || BrotliEncoderHasMoreOutput(state) ||
                 (left == 0 && !BrotliEncoderIsFinished(state)));
        if (left == 0) break;
    }
    BrotliEncoderDestroyInstance(state);
    return out;
}

}  // namespace

// The windowBits value 15 + 16 asks zlib for a gzip wrapper, and plain 15 gives a zlib wrapper.
// Any other coding name throws `invalid_argument`.
std::string zeroBomb(std::string_view coding, std::size_t bytes) {
    if (coding == "gzip") return zlibZeros(bytes, 15 + 16);
    if (coding == "deflate") return zlibZeros(bytes, 15);
    if (coding == "br") return brotliZeros(bytes);
    throw std::invalid_argument("no such coding");
}

std::string gzip(std::string_view text) { return zlibCompress(text, 15 + 16); }

// Negative windowBits make zlib write raw deflate data with no zlib header or checksum.
std::string deflate(std::string_view text, bool raw) { return zlibCompress(text, raw ? -15 : 15); }

std::string brotli(std::string_view text, int quality) {
    // The buffer starts at the largest possible compressed size; `BrotliEncoderCompress`
    // overwrites `size` with the bytes actually written, which the resize then keeps.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                               reinterpret_cast<const uint8_t*>(text.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

}  // namespace fake
