/*
 * Checks RelayJson through its public calls: which texts parse accepts, what compact text it
 * keeps, how members are looked up, and whether decodeString undoes quoted. A refused text shows
 * as a result that tests false. Accepted texts are also read by nlohmann::json, so that a change
 * of meaning cannot hide behind a matching spelling.
 */
#include "hook/RelayJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmor {
namespace {

TEST(RelayJsonTest, AcceptsJsonAndRemovesOnlyInsignificantSpace) {
    struct Case {
        const char* in;
        const char* compact;
    };
    const Case cases[] = {
        {"{}", "{}"},
        {" [ ] ", "[]"},
        {"{\n  \"a\" : [1, -2.5e+3, true, false, null],\r\n\t\"b\": {\"c\" : \"x y\"}\n}",
         R"({"a":[1,-2.5e+3,true,false,null],"b":{"c":"x y"}})"},
        {R"("esc \" \\ \/ \b\f\n\r\t \u00e9 \ud83d\ude00")",
         R"("esc \" \\ \/ \b\f\n\r\t \u00e9 \ud83d\ude00")"},
        {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"0", "0"},
        {"-0.0E-0", "-0.0E-0"},
        {"[[[[]]],{}]", "[[[[]]],{}]"},
    };
    for (const auto& c : cases) {
        auto json = RelayJson::parse(c.in);
        ASSERT_TRUE(json) << c.in;
        EXPECT_EQ(json->text(), c.compact) << c.in;
        EXPECT_EQ(nlohmann::json::parse(json->text()), nlohmann::json::parse(c.in)) << c.in;
    }
}

// Among the byte sequences, C0 AF is an overlong slash, ED A0 80 a surrogate encoded directly, and
// F4 90 80 80 lies just above U+10FFFF, the last code point.
TEST(RelayJsonTest, RefusesWhatIsNotJson) {
    const char* cases[] = {
        "",
        " ",
        "{",
        "}",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "{\"a\":1}}",
        "{\"a\":1} x",
        "01",
        "1.",
        "1e",
        "-",
        "+1",
        ".5",
        "tru",
        "nul",
        "True",
        "'a'",
        "\"a",
        "\"\\x\"",
        "\"\\u12\"",
        "\"tab\there\"",
        "\"new\nline\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"\xC3\"",
        "\"\xC0\xAF\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xFF\"",
        "{\"a\":1}{\"b\":2}",
        "[1 2]",
    };
    for (const char* c : cases) EXPECT_FALSE(RelayJson::parse(c)) << c;
}

// A parser that called itself for each bracket would risk running out of stack at 200000 levels.
TEST(RelayJsonTest, DeepNestingNeedsNoStack) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    auto json = RelayJson::parse(deep);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->text().size(), deep.size());
    EXPECT_FALSE(RelayJson::parse(std::string(200000, '[') + std::string(199999, ']')));
}

TEST(RelayJsonTest, MembersKeepTheirTextAndTheLastDuplicateWins) {
    auto json =
        RelayJson::parse(R"({"a" : {"x":[1,"},"]} , "b":"one", "c\u0077d":"/p", "b" : "two", "n":null})");
    ASSERT_TRUE(json && json->isObject());
    ASSERT_EQ(json->members().size(), 5u);
    EXPECT_EQ(json->members()[2].key, "cwd");
    EXPECT_EQ(json->keyToken(json->members()[2]), R"("c\u0077d")");
    // The string in the array holds a brace and a comma, which must not end the member early.
    EXPECT_EQ(json->value("a"), R"({"x":[1,"},"]})");
    EXPECT_EQ(json->stringValue("b"), "two");
    EXPECT_EQ(json->stringValue("cwd"), "/p");
    EXPECT_EQ(json->value("n"), "null");
    EXPECT_FALSE(json->stringValue("n"));
    EXPECT_FALSE(json->value("missing"));
    EXPECT_TRUE(RelayJson::parse("{}")->members().empty());
    EXPECT_TRUE(RelayJson::parse("[1]")->members().empty());
}

TEST(RelayJsonTest, StringsRoundTripAndBadBytesBecomeReplacementCharacters) {
    const std::string samples[] = {"",
                                   "plain",
                                   "quote \" back \\ slash /",
                                   "ctl \x01\x1f\n\t\r\b\f",
                                   "\xE2\x80\xA8 line sep",
                                   "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"};
    for (const auto& s : samples) {
        const std::string token = RelayJson::quoted(s);
        ASSERT_TRUE(RelayJson::parse(token)) << token;
        EXPECT_EQ(RelayJson::decodeString(token), s);
        EXPECT_EQ(token.find('\n'), std::string::npos);
    }
    // The literal is split because a hex escape swallows following hex digits, and b is one. The
    // lone FF becomes U+FFFD.
    EXPECT_EQ(RelayJson::decodeString(RelayJson::quoted("a\xFF"
                                                        "b")),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(RelayJson::decodeString(R"("\ud83d\ude00\u00e9")"), "\xF0\x9F\x98\x80\xC3\xA9");
}

}  // namespace
}  // namespace velmor
