/*
 * Tests the hydration grammar's reader through two keepers. One keeps every member and element and
 * writes back what it hears as JSON text. The other drops everything below the root and logs each
 * call. Each test runs resolve::grammar::read and compares the written text, the logged calls, or
 * the returned Fault, whose message and byte offset name the first fault; a text that reads whole
 * returns nullopt. The cases cover escape and undefined decoding, the offset of each fault,
 * million-level nesting, and runs of closing brackets inside dropped containers.
 */
#include "resolve/hydration_grammar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace resolve::grammar {

// Found by argument-dependent lookup, so a failed comparison prints a Fault as its quoted message
// and byte offset rather than as raw bytes.
void PrintTo(const Fault& fault, std::ostream* out) {
    *out << "\"" << fault.what << "\" at byte " << fault.offset;
}

}  // namespace resolve::grammar

namespace {

using resolve::grammar::Fault;

// Keeps everything, written back as JSON text with strings as decoded, so that a test sees what
// the reader hands on.
class Everything : public resolve::grammar::Keeper {
public:
    // Returning true makes the reader hand on the member's value. The name is written undecorated
    // with its colon, and afterName_ stops the value that follows from taking a comma.
    bool keepMember(std::string_view name) override {
        separate();
        written += "\"" + std::string(name) + "\":";
        afterName_ = true;
        return true;
    }
    bool keepElement() override { return true; }
    void null() override { scalar("null"); }
    void boolean(bool value) override { scalar(value ? "true" : "false"); }
    void number(std::string_view text) override { scalar(text); }
    // Strings are written as decoded, with no escaping, so a decoded quote, backslash or control
    // byte shows in written as that byte itself; the escapes case depends on this.
    void string(std::string_view text) override { scalar("\"" + std::string(text) + "\""); }
    void startObject() override { open('{'); }
    void endObject() override { close('}'); }
    void startArray() override { open('['); }
    void endArray() override { close(']'); }

    // The text built so far, compared with a case's expected JSON once read returns.
    std::string written;

private:
    // A comma before every value or name but the first of its container.
    void separate() {
        // A value right after a name follows its colon, so it takes no comma.
        if (afterName_) {
            afterName_ = false;
            return;
        }
        // Otherwise a comma goes in unless the text is empty or its last byte opens a container:
        // after "[1" a second number gives "[1,2", while after "[" it gives "[2".
        if (!written.empty() && written.back() != '[' && written.back() != '{') written += ',';
    }
    void scalar(std::string_view text) {
        separate();
        written += text;
    }
    void open(char bracket) {
        separate();
        written += bracket;
    }
    // Closing takes no separator. The byte it writes is no opening bracket, so the parent's next
    // value still gets its comma.
    void close(char bracket) { written += bracket; }

    bool afterName_ = false;
};

// Reads text with a keeper that keeps everything and returns only the reader's verdict: a Fault,
// or nullopt when the text reads whole.
std::optional<Fault> faultIn(std::string_view text) {
    Everything keeper;
    return resolve::grammar::read(text, keeper);
}

TEST(HydrationGrammar, HandsOnEveryKeptValueDecoded) {
    // Undefined reads as an empty array wherever its letters stand, in names and strings too, but
    // not when an escape spells one of its letters; after an escaped backslash the backslash stays
    // and the word still becomes [].
    const struct {
        const char* name;
        std::string text;
        std::string kept;
    } cases[] = {
        {"nesting and scalars", R"( {"a" : [1, -2.5E+3, true, false, null, "s"], "b":{}} )",
         R"({"a":[1,-2.5E+3,true,false,null,"s"],"b":{}})"},
        {"numbers as written", "[NaN,Infinity,-Infinity,1e400,-0,123456789012345678901234567890]",
         "[NaN,Infinity,-Infinity,1e400,-0,123456789012345678901234567890]"},
        {"undefined is an empty array", R"({"a":undefined,"b":[undefined]})",
         R"({"a":[],"b":[[]]})"},
        {"undefined at the root", "undefined", "[]"},
        {"undefined inside strings", R"(["undefined","xundefinedundefinedy"])",
         R"(["[]","x[][]y"])"},
        {"undefined in a name", R"({"undefined":1})", R"({"[]":1})"},
        {"undefined after an escaped backslash", R"(["\\undefined"])", R"(["\[]"])"},
        {"an escape spelling undefined is no undefined", R"(["\u0075ndefined"])",
         R"(["undefined"])"},
        {"escapes", R"(["\"\\\/\b\f\n\r\t","\u00e9\u4E2D"])", "[\"\"\\/\b\f\n\r\t\",\"é中\"]"},
        {"surrogate pair", R"(["\ud83d\ude00"])", "[\"\xF0\x9F\x98\x80\"]"},
        {"lone high surrogate", R"(["\ud800x","\ud800\u0041","\ud800\ud83d\ude00"])",
         "[\"\xEF\xBF\xBDx\",\"\xEF\xBF\xBD"
         "A\",\"\xEF\xBF\xBD\xF0\x9F\x98\x80\"]"},
        {"lone low surrogate", R"(["\udc00"])", "[\"\xED\xB0\x80\"]"},
        {"bytes outside ASCII as they stand", "[\"中\xFF\"]", "[\"中\xFF\"]"},
        {"repeated names", R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
        {"long string", "[\"" + std::string(100, 'x') + "\\n" + std::string(100, 'y') + "\"]",
         "[\"" + std::string(100, 'x') + "\n" + std::string(100, 'y') + "\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Everything keeper;
        // ASSERT ends the whole test at the first case that faults, since written would then hold
        // only part of the tree.
        ASSERT_EQ(resolve::grammar::read(c.text, keeper), std::nullopt);
        EXPECT_EQ(keeper.written, c.kept);
    }
}

TEST(HydrationGrammar, NamesTheFirstFaultAndItsByte) {
    // Offsets count bytes of the text as given: " \n" faults at 2, its end; "{} x" at 3, the x;
    // "[Infinit]" at 8, where the name breaks off; a NUL reads as the end of text; and 42 is the
    // two opening bytes plus forty x's.
    const struct {
        const char* name;
        std::string text;
        Fault fault;
    } cases[] = {
        {"empty", "", {"The document is empty", 0}},
        {"white space only", " \n", {"The document is empty", 2}},
        {"a NUL for a value", std::string("\0", 1), {"The document is empty", 0}},
        {"a closing bracket for a value", "]", {"The document is empty", 0}},
        {"byte-order mark", "\xEF\xBB\xBF{}", {"Invalid value", 0}},
        {"more after the value", "{} x", {"more text follows the value", 3}},
        {"a NUL after the value", std::string("[]\0", 3), {"more text follows the value", 2}},
        {"trailing comma in an array", "[1,]", {"Invalid value", 3}},
        {"trailing comma in an object", R"({"a":1,})", {"Missing a name for object member", 7}},
        {"name not a string", "{a:1}", {"Missing a name for object member", 1}},
        {"no colon", R"({"a" 1})", {"Missing a colon after a name of object member", 5}},
        {"no value", R"({"a":})", {"Invalid value", 5}},
        {"no comma in an object",
         R"({"a":1 "b":2})",
         {"Missing a comma or '}' after an object member", 7}},
        {"no comma in an array", "[1 2]", {"Missing a comma or ']' after an array element", 3}},
        {"wrong closing bracket", "[1}", {"Missing a comma or ']' after an array element", 2}},
        {"unclosed", R"({"a":[1,2)", {"Missing a comma or ']' after an array element", 9}},
        {"misspelled literal", "[nul]", {"Invalid value", 4}},
        {"lower-case nan", "[nan]", {"Invalid value", 2}},
        {"leading zero", "[01]", {"Missing a comma or ']' after an array element", 2}},
        {"no digit after the point", "[1.]", {"Miss fraction part in number", 3}},
        {"no digit in the exponent", "[1e+]", {"Miss exponent in number", 4}},
        {"a lone minus", "[-]", {"Invalid value", 2}},
        {"Inf", "[Inf]", {"Inf is not a number", 1}},
        {"-NaN", "[-NaN]", {"-NaN is not a number", 1}},
        {"a name with a fraction", "[NaN.5]", {"NaN.5 is not a number", 1}},
        {"a partial name", "[Infinit]", {"Invalid value", 8}},
        {"unclosed string", R"(["abc)", {"Missing a closing quotation mark in string", 5}},
        {"NUL in a string",
         std::string("[\"a\0\"]", 6),
         {"Missing a closing quotation mark in string", 3}},
        {"control character in a string", "[\"a\tb\"]", {"Invalid escape character in string", 3}},
        // Every control character counts, also in a long run of text read sixteen bytes at a time.
        {"control character far into a string",
         "[\"" + std::string(40, 'x') + "\x1F" + std::string(40, 'x') + "\"]",
         {"Invalid escape character in string", 42}},
        {"bad escape", R"(["\x41"])", {"Invalid escape character in string", 2}},
        {"bad hex digit", R"(["ab\u00g0"])", {"Incorrect hex digit after \\u escape in string", 4}},
        {"escape cut short", R"(["\u00)", {"Incorrect hex digit after \\u escape in string", 2}},
        {"a broken escape after a high surrogate is placed at the first",
         R"(["\ud800\u00x0"])",
         {"Incorrect hex digit after \\u escape in string", 2}},
        // "undefined" reads as "[]", wherever it stands; bytes count as in the text.
        {"undefined for a name", "{undefined:1}", {"Missing a name for object member", 1}},
        {"undefined after a value",
         "[1 undefined]",
         {"Missing a comma or ']' after an array element", 3}},
        {"undefined after a backslash",
         R"(["\undefined"])",
         {"Invalid escape character in string", 2}},
        {"undefined after a high surrogate's backslash",
         R"(["\ud800\undefined"])",
         {"Invalid escape character in string", 8}},
        {"undefined inside null", "[nundefined]", {"Invalid value", 2}},
        {"undefined inside true", "[trundefined]", {"Invalid value", 3}},
        {"after an undefined", "[undefined,}", {"Invalid value", 11}},
        {"undefine is no undefined", "[undefine]", {"Invalid value", 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faultIn(c.text), c.fault);
    }
}

// A million nested arrays must read without fault, and so must the mixed text, where each
// "[{\"a\":" opens two levels, so depth / 2 repeats also make a million.
TEST(HydrationGrammar, ReadsAnyDepthWithABitALevel) {
    const std::size_t depth = 1'000'000;
    EXPECT_EQ(faultIn(std::string(depth, '[') + std::string(depth, ']')), std::nullopt);
    std::string mixed;
    for (std::size_t i = 0; i < depth / 2; ++i) mixed += "[{\"a\":";
    mixed += "1";
    for (std::size_t i = 0; i < depth / 2; ++i) mixed += "}]";
    EXPECT_EQ(faultIn(mixed), std::nullopt);
    // An object deep inside a run of arrays must not close as one of them.
    const std::string wrong = std::string(100, '[') + "{" + std::string(100, ']');
    EXPECT_EQ(faultIn(wrong), (Fault{"Missing a name for object member", 101}));
    const std::string unclosed(depth, '[');
    // A text ending after its last '[' faults at its length, the byte past the end, where a value
    // was due.
    EXPECT_EQ(faultIn(unclosed), (Fault{"Invalid value", depth}));
}

// Records every call: the keeper must hear of nothing inside what it dropped.
class KeepsTheRootOnly : public resolve::grammar::Keeper {
public:
    // Returning false for every member and element drops all of them, so calls holds only the
    // root's start and end and the root members' names.
    bool keepMember(std::string_view name) override {
        calls.push_back("member " + std::string(name));
        return false;
    }
    bool keepElement() override {
        calls.emplace_back("element");
        return false;
    }
    void null() override { calls.emplace_back("null"); }
    void boolean(bool) override { calls.emplace_back("boolean"); }
    void number(std::string_view) override { calls.emplace_back("number"); }
    void string(std::string_view) override { calls.emplace_back("string"); }
    void startObject() override { calls.emplace_back("{"); }
    void endObject() override { calls.emplace_back("}"); }
    void startArray() override { calls.emplace_back("["); }
    void endArray() override { calls.emplace_back("]"); }

    std::vector<std::string> calls;
};

TEST(HydrationGrammar, TellsTheKeeperNothingOfWhatItDrops) {
    KeepsTheRootOnly keeper;
    ASSERT_EQ(resolve::grammar::read(R"({"a":{"b":[1,{"c":2}]},"d":[3,"e"]})", keeper),
              std::nullopt);
    // Members a and d are offered but dropped, so nothing of their values shows, not even their
    // brackets.
    EXPECT_EQ(keeper.calls, (std::vector<std::string>{"{", "member a", "member d", "}"}));
}

// A run of "]" in a dropped container closes arrays alone: one that reaches an object stops
// there, as the object needs its "}". The texts drop all but the root, so that the runs are read
// in the dropped part, and the objects stand in the first and in the second word of bits.
TEST(HydrationGrammar, ARunOfClosingBracketsStopsAtADroppedObject) {
    // Wraps `inside` in `arrays` nested arrays as the value of the root member other;
    // "{\"other\":" is 9 bytes, so the arrays take bytes 9 to 8 + arrays.
    auto dropped = [](std::size_t arrays, const std::string& inside) {
        return R"({"other":)" + std::string(arrays, '[') + inside;
    };
    auto missingCurly = [](std::size_t at) {
        return Fault{"Missing a comma or '}' after an object member", at};
    };
    // In the first case the object opens at 11 and its array at 16, with 1 at 17; the ']' at 18
    // closes that array and the one at 19 meets the object. Counting the same way, 70 arrays put
    // the object at 79 and its array at 84, so the second ']' meets the object at 87.
    const struct {
        const char* name;
        std::string text;
        std::optional<Fault> fault;
    } cases[] = {
        {"arrays around an object, all closed by brackets", R"({"other":[[{"a":[1]]]]})",
         missingCurly(19)},
        {"an array closed inside an object, then the run", R"({"other":[{"a":[[1]]]}]})",
         missingCurly(20)},
        {"a run as long as the dropped depth", R"({"other":[{"a":[1]]})", missingCurly(18)},
        {"each closed by its own bracket", R"({"other":[[{"a":[[1]]}]]})", std::nullopt},
        {"an object past the first 64 levels",
         dropped(70, R"({"a":[1]})") + std::string(70, ']') + "}", std::nullopt},
        {"an object past the first 64 levels, closed by a bracket",
         dropped(70, R"({"a":[1)") + std::string(72, ']') + "}", missingCurly(87)},
        {"an object in the first word, a run into the second",
         dropped(60, R"({"a":)" + std::string(10, '[') + "1") + std::string(12, ']'),
         missingCurly(95)},
        {"an object in a second word that a run covers whole",
         dropped(100, R"({"a":)" + std::string(40, '[') + "1") + std::string(140, ']'),
         missingCurly(195)},
    };
    // For 60 arrays the object opens at 69, its ten arrays run from 74 and 1 stands at 84, so ten
    // brackets end at 94 and the object is met at 95; for 100 and 40 the same sum gives 195.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeepsTheRootOnly keeper;
        EXPECT_EQ(resolve::grammar::read(c.text, keeper), c.fault);
    }
}

TEST(HydrationGrammar, ClosesWhatARunOfBracketsClosesOnce) {
    // Where the data is dropped, a run of "]" closes arrays in one go. A run longer than the
    // arrays under it must not be read again for each array it closes.
    const std::size_t depth = 1'000'000;
    // Read once, the run costs one pass; reread for each array it closes, a million brackets would
    // take on the order of a million squared steps.
    const std::string arrays(depth, '[');
    const std::string closing(depth, ']');
    // "{\"x\":{\"y\":" is 10 bytes, so after a million '[' and a million ']' the extra ']' stands
    // at 10 + 2 * depth and meets the object. With two 5-byte prefixes around a million more '[',
    // it stands at 10 + 3 * depth.
    const struct {
        const char* name;
        std::string text;
        std::optional<Fault> fault;
    } cases[] = {
        {"the run closes the arrays", R"({"x":)" + arrays + closing + "}", std::nullopt},
        {"one more, in an object", R"({"x":{"y":)" + arrays + closing + "]}}",
         Fault{"Missing a comma or '}' after an object member", 10 + 2 * depth}},
        {"the run closes the arrays in an object", R"({"x":[{"y":)" + arrays + closing + "}]}",
         std::nullopt},
        {"arrays over an object over arrays",
         R"({"x":)" + arrays + R"({"y":)" + arrays + closing + "]" + "}" + closing + "}",
         Fault{"Missing a comma or '}' after an object member", 10 + 3 * depth}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeepsTheRootOnly keeper;
        EXPECT_EQ(resolve::grammar::read(c.text, keeper), c.fault);
    }
}

}  // namespace
