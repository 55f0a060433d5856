/*
 * Feeds JSON text to OrderedJSON and checks the exact text that comes back, so the expected
 * strings pin down layout as well as content. Most cases go through one helper that parses and
 * prints again. The others edit the parsed pairs in place, compare values, or check that bad input
 * gives an empty result. Values keep their source spelling while keys are decoded and escaped
 * afresh, and the tests hold those two rules apart.
 */
#include "shared/json/OrderedJSON.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

// A failed parse is recorded without stopping the test, and the empty string returned then makes
// the caller's comparison fail too, instead of dereferencing an empty optional.
std::string reprint(std::string_view text) {
    auto v = OrderedJSON::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? v->text() : std::string();
}

TEST(OrderedJSONTest, KeepsKeyOrderNumbersAndStringEscapes) {
    EXPECT_EQ(reprint(R"({"b":1,"a":2})"), "{\n  \"b\": 1,\n  \"a\": 2\n}");
    // Numbers stay as source text. The last one has 23 digits and fits no 64-bit integer, so any
    // conversion on the way would change it, just as 1.50 would lose its zero.
    EXPECT_EQ(reprint(R"([1.50, 1e3, -0, 1E+2, 12345678901234567890123])"),
              "[\n  1.50,\n  1e3,\n  -0,\n  1E+2,\n  12345678901234567890123\n]");
    // A string value keeps its escapes as written.
    EXPECT_EQ(reprint(R"({"k":"\u0041\/\"x\""})"), "{\n  \"k\": \"\\u0041\\/\\\"x\\\"\"\n}");
}

TEST(OrderedJSONTest, KeysAreDecodedAndWrittenAnew) {
    EXPECT_EQ(reprint(R"({"\u0041":1})"), "{\n  \"A\": 1\n}");
    // The escaped slash comes back bare because the key is encoded from its decoded form. The same
    // escape inside a value stays as written.
    EXPECT_EQ(reprint(R"({"a\/b":1})"), "{\n  \"a/b\": 1\n}");
    EXPECT_EQ(reprint("{\"tab\\tkey\":1}"), "{\n  \"tab\\tkey\": 1\n}");
}

TEST(OrderedJSONTest, RepeatedKeysAreKeptAndFirstPairIsAddressed) {
    auto v = OrderedJSON::parse(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->pairs().items.size(), 3u);
    EXPECT_EQ(v->pairs().get("a")->sourceText(), "1");
    // With "a" present twice, set() replaces the value of the first pair in its place and leaves
    // the later 3 alone. remove() then takes out that first pair only, which exposes the second.
    v->pairs().set("a", OrderedJSON::raw("9"));
    EXPECT_EQ(v->text(), "{\n  \"a\": 9,\n  \"b\": 2,\n  \"a\": 3\n}");
    v->pairs().remove("a");
    EXPECT_EQ(v->text(), "{\n  \"b\": 2,\n  \"a\": 3\n}");
    // A key that is not there yet is appended at the end, bringing the two remaining pairs back to
    // three. Removing an unknown key changes nothing.
    v->pairs().set("c", OrderedJSON::quote("new"));
    EXPECT_EQ(v->pairs().items.back().key, "c");
    v->pairs().remove("missing");
    EXPECT_EQ(v->pairs().items.size(), 3u);
}

TEST(OrderedJSONTest, LayoutOfNestingAndEmptyContainers) {
    EXPECT_EQ(reprint(R"({"a":{"b":{"c":{"d":[]}}},"e":{}})"),
              "{\n  \"a\": {\n    \"b\": {\n      \"c\": {\n        \"d\": []\n      }\n    }\n  },\n  "
              "\"e\": {}\n}");
    EXPECT_EQ(reprint("  [ ]  "), "[]");
    EXPECT_EQ(reprint("\t{ }\r\n"), "{}");
}

TEST(OrderedJSONTest, CanonicalInputReprintsExactly) {
    const std::string text =
        "{\n  \"x\": [\n    1,\n    \"two\",\n    {\n      \"y\": null\n    }\n  ],\n"
        "  \"z\": \"\\u00e9\\ud83d\\ude00\"\n}";
    EXPECT_EQ(reprint(text), text);
}

TEST(OrderedJSONTest, RefusesWhatIsNotOneJsonValue) {
    const char* bad[] = {
        "[1 2]",                 // elements separated by a blank only
        "[1,]",                  // trailing comma
        "{\"a\":1,}",            //
        "{\"a\" 1}",             // no colon
        "{\"a\":1} x",           // garbage after the value
        "\xEF\xBB\xBF{}",        // byte order mark
        "// c\n{}",              // comment
        "{'a':1}",               // single quotes
        "[01]",                  // leading zero
        "[+1]",                  //
        "[.5]",                  //
        "[NaN]",                 //
        "[tru]",                 //
        "\"unterminated",        //
        "[\"bad \\x escape\"]",  //
        "[\"raw\ncontrol\"]",    // control character inside a string
        "{\"a\":1",              // unclosed
        "",                      //
        "   ",                   //
        "{1:2}",                 // key not a string
    };
    for (const char* text : bad) EXPECT_FALSE(OrderedJSON::parse(text)) << text;
    // The length is passed explicitly because the literal holds NUL bytes; without it the string
    // would end after the first brace.
    std::string utf16("{\0}\0", 4);
    EXPECT_FALSE(OrderedJSON::parse(utf16));
}

TEST(OrderedJSONTest, NestingPastTheLimitIsRefusedWithoutCrashing) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_FALSE(OrderedJSON::parse(deep));
    // Exactly kMaxDepth brackets must pass and one more must fail, which fixes the limit as
    // inclusive.
    std::string ok(OrderedJSON::kMaxDepth, '[');
    ok += std::string(OrderedJSON::kMaxDepth, ']');
    EXPECT_TRUE(OrderedJSON::parse(ok));
    std::string over(OrderedJSON::kMaxDepth + 1, '[');
    over += std::string(OrderedJSON::kMaxDepth + 1, ']');
    EXPECT_FALSE(OrderedJSON::parse(over));
}

TEST(OrderedJSONTest, QuoteEncodesAndStringDecodes) {
    auto q = OrderedJSON::quote("say \"hi\"\\ /x\n\x01 é");
    EXPECT_EQ(q.sourceText(), "\"say \\\"hi\\\"\\\\ /x\\n\\u0001 é\"");
    EXPECT_EQ(q.string(), "say \"hi\"\\ /x\n\x01 é");
    // What quote() writes, parse() reads back.
    auto back = OrderedJSON::parse(q.sourceText());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->string(), q.string());
    EXPECT_FALSE(OrderedJSON::raw("1").string());
    EXPECT_TRUE(OrderedJSON::quote("a") == *OrderedJSON::parse("\"a\""));
    EXPECT_FALSE(OrderedJSON::quote("a") == *OrderedJSON::parse("\"\\u0061\""));
}

TEST(OrderedJSONTest, BrokenUtf8InAStringIsReadAsReplacementCharacters) {
    // Claude Code's file is kept readable: each ill-formed part becomes one U+FFFD.
    auto doc = OrderedJSON::parse(
        "{\"a\": \"x\xFF"
        "y\xE2\x82\"}");
    ASSERT_TRUE(doc);
    const OrderedJSON* a = doc->pairs().get("a");
    ASSERT_NE(a, nullptr);
    // The lone FF byte gives one replacement character, and the cut-off pair E2 82 also gives one,
    // not two.
    EXPECT_EQ(a->string(), std::optional<std::string>("x\xEF\xBF\xBD"
                                                      "y\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace velmor
