/*
 * Checks JSON text encoding, bounded parsing and typed member access. Parsing reports bad text as
 * a status with the code Corrupt, and nesting is capped at 64 levels, counted outside strings. The
 * getters then read members of a parsed object, separating a wrong type from an absent value where
 * the member is optional.
 */
#include "shared/json/WireJson.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using nlohmann::json;
using namespace velmor;

TEST(WireJson, EncodesSortedKeysUnescapedSlashesAndUtf8) {
    // The keys are given out of order on purpose; the json object type sorts them, which makes the
    // encoded text independent of insertion order.
    json v = {{"zeta", 1}, {"alpha", "a/b"}, {"mid", "caf\xc3\xa9 \xf0\x9f\x98\x80"}};
    EXPECT_EQ(wire::encode(v), "{\"alpha\":\"a/b\",\"mid\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\",\"zeta\":1}");
    // Broken UTF-8 never throws: the bad byte becomes U+FFFD.
    EXPECT_EQ(wire::encode(json("a\xff")), "\"a\xef\xbf\xbd\"");
}

TEST(WireJson, ParseRefusesMalformedTrailingAndTooDeep) {
    EXPECT_TRUE(wire::parse("{\"a\":[1,2]}"));
    for (const char* bad : {"", "{", "{\"a\":}", "[1,2] x", "nul", "{\"a\":1,}"})
        EXPECT_EQ(wire::parse(bad).status().code(), Status::Code::Corrupt) << bad;
    std::string deep(100000, '[');
    EXPECT_FALSE(wire::parse(deep));
    // 64 levels pass and wrapping the same text in one more pair fails, so the limit is inclusive.
    std::string ok = std::string(64, '[') + std::string(64, ']');
    EXPECT_TRUE(wire::parse(ok));
    EXPECT_FALSE(wire::parse("[" + ok + "]"));
    // Brackets inside strings do not count towards depth.
    EXPECT_TRUE(wire::parse("\"" + std::string(1000, '[') + "\""));
    // Escaped quotes keep a string open; an escaped backslash before a quote closes it.
    const std::string open65(65, '[');
    const std::string close65(65, ']');
    struct Case {
        std::string text;
        bool accepted;
    };
    // The backslash rows test where a string ends. With two backslashes the quote closes it, so
    // the 65 brackets count; with one or three they are only text. In the last rows the outer
    // object is itself a level: 1 + 64 is refused, 1 + 63 is accepted.
    const Case cases[] = {
        {"[\"a\\\"" + open65 + "\"]", true},                // one backslash: the quote is text
        {"[\"a\\\\\"," + open65 + close65 + "]", false},    // two: the string ended before the brackets
        {"[\"a\\\\\\\"" + open65 + close65 + "\"]", true},  // three: still inside
        // Brackets after a long text still count.
        {"{\"k\":\"" + std::string(100000, 'w') + "\",\"d\":" + ok + "}", false},
        {"{\"k\":\"" + std::string(100000, 'w') + "\",\"d\":" + std::string(63, '[') + std::string(63, ']') +
             "}",
         true},
    };
    for (const Case& c : cases) EXPECT_EQ(bool(wire::parse(c.text)), c.accepted) << c.text.substr(0, 80);
    // The text is valid JSON, but parseObject also demands an object at the top and reports
    // anything else with the same code.
    EXPECT_EQ(wire::parseObject("[1]").status().code(), Status::Code::Corrupt);
}

TEST(WireJson, StrictGettersRefuseTheWrongType) {
    json o = json::parse(R"({"s":"x","i":3,"f":1.5,"whole":2.0,"b":true,"n":null,"big":18446744073709551615,
                             "neg":-4,"str_num":"3"})");
    EXPECT_EQ(wire::getString(o, "s").value(), "x");
    EXPECT_EQ(wire::getInt(o, "i").value(), 3);
    EXPECT_EQ(wire::getInt(o, "neg").value(), -4);
    EXPECT_EQ(wire::getInt(o, "whole").value(), 2);
    EXPECT_DOUBLE_EQ(wire::getDouble(o, "f").value(), 1.5);
    EXPECT_DOUBLE_EQ(wire::getDouble(o, "i").value(), 3.0);
    EXPECT_TRUE(wire::getBool(o, "b").value());

    // Pairs a key with a getter that must refuse it. "big" is 2^64 - 1, which does not fit a
    // signed 64-bit integer, and a null or missing member fails a required getter.
    struct Bad {
        const char* key;
        int which;  // 0 string, 1 int, 2 double, 3 bool
    } bads[] = {{"i", 0}, {"f", 1}, {"big", 1}, {"str_num", 1}, {"s", 2},
                {"i", 3}, {"s", 3}, {"n", 0},   {"missing", 1}};
    for (const auto& b : bads) {
        // Starting from true means a which value outside the switch fails the test instead of
        // passing unnoticed.
        bool ok = true;
        switch (b.which) {
            case 0:
                ok = wire::getString(o, b.key).isOk();
                break;
            case 1:
                ok = wire::getInt(o, b.key).isOk();
                break;
            case 2:
                ok = wire::getDouble(o, b.key).isOk();
                break;
            case 3:
                ok = wire::getBool(o, b.key).isOk();
                break;
        }
        EXPECT_FALSE(ok) << b.key << " as " << b.which;
    }
    // The error message has to carry the key in quotes so that a failure can be traced to its
    // member.
    EXPECT_NE(wire::getInt(o, "f").status().message().find("\"f\""), std::string::npos);
}

TEST(WireJson, OptionalGettersTellAbsentFromWrong) {
    json o = json::parse(R"({"n":null,"i":"7"})");
    // The result has two layers: the outer one tells whether the read succeeded, the inner one
    // whether there was a value. Absent and null succeed with nothing inside, while a string read
    // as an integer fails outside.
    auto absent = wire::optInt(o, "missing");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
    auto null = wire::optString(o, "n");
    ASSERT_TRUE(null);
    EXPECT_FALSE(null->has_value());
    EXPECT_FALSE(wire::optInt(o, "i"));
    EXPECT_EQ(**wire::optString(o, "i"), "7");
    // A non-object never has members.
    EXPECT_FALSE(wire::getString(json::array(), "a"));
}
