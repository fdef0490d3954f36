/*
 * Walks parsed hydration data by the names in data_path to the streams object. It decodes the
 * main_url of the second audio entry, then for each video entry whose definition is 720p it
 * decodes that entry's main_url and hands the sink the video link and the audio link. The helpers
 * check each value's kind and throw resolve::Error, with a message built from a context prefix and
 * the dotted path walked so far. The audio link is decoded before the video list is read, so an
 * audio fault throws before any call of the sink.
 */
#include "resolve/streams.h"

#include <array>
#include <cstdint>

#include "resolve/data_path.h"
#include "resolve/error.h"
#include "resolve/utf8.h"

namespace resolve {
namespace {

// Faults in the walk and faults in decoding are reported under different operations.
constexpr const char* walkOperation = operation::resolveStreamLinks;
constexpr const char* decodeOperation = operation::decodeMainUrl;

// Names a value's kind for messages, such as "is an array, not an object".
std::string kindOf(const rapidjson::Value& value) {
    switch (value.GetType()) {
        case rapidjson::kNullType: return "null";
        case rapidjson::kFalseType: return "false";
        case rapidjson::kTrueType: return "true";
        case rapidjson::kObjectType: return "an object";
        case rapidjson::kArrayType: return "an array";
        case rapidjson::kStringType: return "a string";
        case rapidjson::kNumberType: return "a number";
    }
    return "a value";
}

std::string_view stringOf(const rapidjson::Value& value) {
    return {value.GetString(), value.GetStringLength()};
}

// The member named `name`, the last one where the name repeats; null when absent.
const rapidjson::Value* lastMember(const rapidjson::Value& object, std::string_view name) {
    // Walks backwards, so the last of repeated names is found first; an empty object returns null
    // at once.
    for (auto it = object.MemberEnd(); it != object.MemberBegin();) {
        --it;
        if (stringOf(it->name) == name) return &it->value;
    }
    return nullptr;
}

const rapidjson::Value& objectAt(const rapidjson::Value& value, const std::string& where,
                                 const std::string& context) {
    if (!value.IsObject())
        throw Error(walkOperation, context + where + " is " + kindOf(value) + ", not an object");
    return value;
}

const rapidjson::Value& memberOf(const rapidjson::Value& object, std::string_view name,
                                 const std::string& where, const std::string& context) {
    const rapidjson::Value* member = lastMember(object, name);
    if (member == nullptr)
        throw Error(walkOperation,
                    context + where + " has no member \"" + std::string(name) + "\"");
    return *member;
}

const rapidjson::Value& arrayAt(const rapidjson::Value& value, const std::string& where,
                                const std::string& context) {
    if (!value.IsArray())
        throw Error(walkOperation, context + where + " is " + kindOf(value) + ", not an array");
    return value;
}

// Exactly four characters, with ASCII upper case folded: "720P" matches, while " 720p" and
// "720p60" do not.
bool is720p(std::string_view definition) {
    static constexpr std::string_view wanted = "720p";
    if (definition.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const char c = definition[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != wanted[i])
            return false;
    }
    return true;
}

// Built at compile time: each byte of the alphabet maps to its index 0 to 63, every other byte to
// -1.
constexpr std::array<std::int8_t, 256> base64Table = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}();

// Standard Base64 with "=" padding; characters outside the alphabet are skipped before the
// padding is checked. Returns the bytes, or throws naming the padding fault.
std::string decodeBase64(std::string_view text, const std::string& where) {
    auto badPadding = [&](const std::string& why) {
        return Error(decodeOperation, where + " is not valid Base64: " + why);
    };
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int filled = 0;   // characters in the current group of four
    int padding = 0;  // "=" seen so far
    for (const char c : text) {
        // "=" is only counted here; an alphabet character after it throws below.
        if (c == '=') {
            ++padding;
            continue;
        }
        const std::int8_t sextet = base64Table[static_cast<unsigned char>(c)];
        // Skipped characters, such as a line break, count neither as data nor as padding.
        if (sextet < 0) continue;
        if (padding > 0) throw badPadding("\"=\" padding stands before the end");
        group = group << 6 | static_cast<std::uint32_t>(sextet);
        // Four sextets are 24 bits, three bytes: "TWFu" is 19, 22, 5, 46, giving 0x4D616E, "Man".
        if (++filled == 4) {
            bytes += static_cast<char>(group >> 16);
            bytes += static_cast<char>(group >> 8 & 0xFF);
            bytes += static_cast<char>(group & 0xFF);
            group = 0;
            filled = 0;
        }
    }
    // Two leftover characters need two "=", three need one, none needs none. The count must match
    // exactly, so "TWE" with no "=" throws, and so does a whole group followed by "=".
    const int needed = filled == 0 ? 0 : 4 - filled;
    if (filled == 1) throw badPadding("its last group has a single character");
    if (padding != needed)
        throw badPadding("its end needs " + std::to_string(needed) + " \"=\" but has " +
                         std::to_string(padding));
    // Two characters hold 12 bits, one byte and four dropped bits; three hold 18 bits, two bytes
    // and two dropped bits. "TWE=" gives 0x13584, then 0x4D and 0x61, "Ma".
    if (filled == 2) bytes += static_cast<char>(group >> 4);
    if (filled == 3) {
        bytes += static_cast<char>(group >> 10);
        bytes += static_cast<char>(group >> 2 & 0xFF);
    }
    return bytes;
}

}  // namespace

// Bytes of 0x80 and above are refused before decoding, where the table would otherwise skip them;
// the decoded bytes must then form valid UTF-8.
std::string decodeMainUrl(const rapidjson::Value& value, std::string_view where) {
    const std::string name(where);
    if (!value.IsString())
        throw Error(decodeOperation, name + " is " + kindOf(value) + ", not a string");
    const std::string_view text = stringOf(value);
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            throw Error(decodeOperation, name + " holds a character that is not ASCII");
    std::string link = decodeBase64(text, name);
    if (!utf8::isValid(link)) throw Error(decodeOperation, name + " does not decode to UTF-8 text");
    return link;
}

void resolveStreamLinks(const rapidjson::Value& data, const LinkSink& sink) {
    const std::string noStreams = "cannot find the video's streams: ";
    const rapidjson::Value* node = &data;
    std::string where = "the hydration data";
    std::string path;
    // The path names the node in messages: "the hydration data" before the first step, then the
    // dotted names walked so far.
    for (const std::string_view name : data_path::toStreams) {
        node = &memberOf(objectAt(*node, where, noStreams), name, where, noStreams);
        path += path.empty() ? "" : ".";
        path += name;
        where = path;
    }
    const rapidjson::Value& streams = objectAt(*node, where, noStreams);

    const std::string noAudio = "cannot find the audio stream: ";
    const std::string audioName(data_path::audioList);
    const rapidjson::Value& audios =
        arrayAt(memberOf(streams, data_path::audioList, where, noAudio), audioName, noAudio);
    // Index 1 is used, so at least two elements are needed; one element gives "has 1 element".
    if (audios.Size() < 2)
        throw Error(walkOperation, noAudio + audioName + " has " + std::to_string(audios.Size()) +
                                       (audios.Size() == 1 ? " element" : " elements") +
                                       ", and the audio stream is its second");
    const std::string audioWhere = audioName + "[1]";
    const std::string mp3 = decodeMainUrl(
        memberOf(objectAt(audios[1], audioWhere, noAudio), data_path::mainUrl, audioWhere, noAudio),
        audioWhere + "." + std::string(data_path::mainUrl));

    const std::string noVideo = "cannot read the video streams: ";
    const std::string videoName(data_path::videoList);
    const rapidjson::Value& mp4s =
        arrayAt(memberOf(streams, data_path::videoList, where, noVideo), videoName, noVideo);
    // Every element up to the last 720p one must be an object with a string definition, or the
    // walk throws, even after earlier sink calls. A list with no 720p element calls the sink never
    // and throws nothing.
    for (rapidjson::SizeType i = 0; i < mp4s.Size(); ++i) {
        const std::string itemWhere = videoName + "[" + std::to_string(i) + "]";
        const rapidjson::Value& item = objectAt(mp4s[i], itemWhere, noVideo);
        const rapidjson::Value& definition =
            memberOf(item, data_path::definition, itemWhere, noVideo);
        if (!definition.IsString())
            throw Error(walkOperation, noVideo + itemWhere + ".definition is " +
                                           kindOf(definition) + ", not a string");
        if (!is720p(stringOf(definition))) continue;
        const std::string mp4 =
            decodeMainUrl(memberOf(item, data_path::mainUrl, itemWhere, noVideo),
                          itemWhere + "." + std::string(data_path::mainUrl));
        // The same audio link follows each video link, after a line feed.
        sink(mp4 + '\n' + mp3);
    }
}

}  // namespace resolve
