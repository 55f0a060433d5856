/*
 * Checks the text that is written to config.json when settings change. The json type used here
 * keeps its keys sorted, so the order a person gave the file is recovered from the old text:
 * topLevelKeys and nestedKeys read the key order, and configText lays out the new values by it.
 * Keys the old text lacks follow in sorted order. configData does the same with the old text read
 * from disk, and falls back to sorted order when that text cannot be used.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Velmor/folder/VelmorPlaces.h"

using nlohmann::json;
using velmor::VelmorPlaces;

namespace {

// On failure it records the error and returns an empty string, so the caller's comparison fails as
// well instead of reading a missing value.
std::string text(const json& settings, std::string_view file) {
    auto got = VelmorPlaces::configText(settings, file);
    EXPECT_TRUE(got.isOk()) << got.status().toString();
    return got.isOk() ? *got : std::string();
}

TEST(ConfigDataTest, KeepsTheFilesTopLevelOrderAndSortsNewKeys) {
    const std::string file = R"({"b": 1, "a": 2, "gone": 3})";
    json settings = {{"a", 5}, {"b", 1}, {"c", true}, {"B", "x"}};
    // b and a keep the file's order, gone is dropped because the settings lack it, and the new
    // keys follow in byte order, where B comes before c.
    EXPECT_EQ(text(settings, file), "{\n  \"b\": 1,\n  \"a\": 5,\n  \"B\": \"x\",\n  \"c\": true\n}\n");
}

TEST(ConfigDataTest, LayoutOfEmptyAndNestedValues) {
    EXPECT_EQ(text(json::object(), ""), "{\n\n}\n");
    // A braced list of two strings becomes a JSON array, whereas pairs that start with a string
    // become an object.
    json settings = {
        {"o", json::object()}, {"l", json::array()}, {"n", nullptr}, {"repos", {"~/Code/app", "/srv/x"}}};
    EXPECT_EQ(text(settings, ""),
              "{\n  \"l\": [],\n  \"n\": null,\n  \"o\": {},\n  \"repos\": [\n    \"~/Code/app\",\n"
              "    \"/srv/x\"\n  ]\n}\n");
}

TEST(ConfigDataTest, SecondLevelKeepsOrderDeeperLevelsAreSorted) {
    const std::string file = R"({"care": {"z": 1, "a": {"y": 1, "b": 2}}})";
    // Inside care, z stays before a as in the file and new goes last. One level further down the
    // file's y, b is ignored and b, y is written.
    json settings = {{"care", {{"a", {{"y", 1}, {"b", 2}}}, {"z", 1}, {"new", 0}}}};
    EXPECT_EQ(text(settings, file),
              "{\n  \"care\": {\n    \"z\": 1,\n    \"a\": {\n      \"b\": 2,\n      \"y\": 1\n    },\n"
              "    \"new\": 0\n  }\n}\n");
}

TEST(ConfigDataTest, ScalarsKeepSlashesAndUtf8AndEscapeQuotes) {
    json settings = {{"p", "~/Code/app"}, {"q", "say \"hi\"\\"}, {"u", "Zoë ☕"}, {"f", 0.5}, {"i", -3}};
    EXPECT_EQ(text(settings, ""),
              "{\n  \"f\": 0.5,\n  \"i\": -3,\n  \"p\": \"~/Code/app\",\n  \"q\": \"say \\\"hi\\\"\\\\\",\n"
              "  \"u\": \"Zoë ☕\"\n}\n");
}

TEST(ConfigDataTest, ValueWithoutJsonFormFailsWhole) {
    // Bytes that are not UTF-8 have no JSON form. The good key beside them must not lead to a
    // partial text.
    json settings = {{"ok", 1}, {"bad", std::string("\xff\xfe")}};
    EXPECT_FALSE(VelmorPlaces::configText(settings, "").isOk());
    EXPECT_FALSE(VelmorPlaces::configText(json::array(), "").isOk());
}

TEST(ConfigDataTest, TopLevelKeysFollowsTheFilesText) {
    struct Case {
        std::string text;
        std::vector<std::string> keys;
    };
    // Keys come back as raw text with their escapes, repeats included, and reading ends with the
    // first object.
    const std::vector<Case> cases = {
        {R"({"b": {"x": 1}, "a": [1, {"y": 2}], "c": "s,\"t"})", {"b", "a", "c"}},
        {R"({"a": 1, "a": 2})", {"a", "a"}},
        {R"({"we\"ird": 1, "n": 2})", {"we\\\"ird", "n"}},
        {R"({"a": 1} {"b": 2})", {"a"}},
        {"not json, \"x\"", {}},
        {R"({"a": 1, "b)", {"a"}},  // an unterminated key is not a key
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmorPlaces::topLevelKeys(c.text), c.keys) << c.text;
}

TEST(ConfigDataTest, NestedKeysTakesTheFirstObjectOfThatName) {
    const std::string file = R"({"outer": {"care": {"q": 1, "p": 2}}, "care": {"a": 1, "b": 2}, "s": "x"})";
    // The search goes by position in the text and not by depth, so the care inside outer wins over
    // the later one at the top level.
    EXPECT_EQ(VelmorPlaces::nestedKeys(file, "care"), (std::vector<std::string>{"q", "p"}));
    EXPECT_EQ(VelmorPlaces::nestedKeys(file, "s"), std::vector<std::string>{});
    EXPECT_EQ(VelmorPlaces::nestedKeys(file, "missing"), std::vector<std::string>{});
    // The order of the earlier object is used; keys the value lacks are passed over, the rest sorted.
    json settings = {{"care", {{"b", 2}, {"a", 1}, {"p", 0}}}, {"outer", {{"care", {{"q", 1}}}}}, {"s", "x"}};
    // The borrowed order is q, p: q is not in the value, p is written first, then a and b sorted.
    auto got = text(settings, file);
    EXPECT_NE(got.find("\"care\": {\n    \"p\": 0,\n    \"a\": 1,\n    \"b\": 2\n  }"), std::string::npos)
        << got;
}

TEST(ConfigDataTest, EscapedKeyInTheFileIsTreatedAsNew) {
    const std::string file = R"({"z": 1, "q\"k": 2})";
    json settings = {{"q\"k", 2}, {"z", 1}, {"a", 0}};
    // The raw q\"k from the file does not equal the settings key, so that key is sorted among the
    // new ones, after a.
    EXPECT_EQ(text(settings, file), "{\n  \"z\": 1,\n  \"a\": 0,\n  \"q\\\"k\": 2\n}\n");
}

TEST(ConfigDataTest, RoundTripsAHandWrittenFileByteForByte) {
    const std::string file =
        "{\n  \"week_ends\": \"friday\",\n  \"repos_folders\": [\n    \"~/Code\"\n  ],\n  \"care\": {\n"
        "    \"water\": true,\n    \"break_minutes\": 50,\n    \"deep\": {\n      \"a\": 1,\n      \"b\": "
        "2.25\n    }\n"
        "  },\n  \"Zeta\": {},\n  \"alpha\": [],\n  \"user_name\": \"Zazo Ré\"\n}\n";
    auto parsed = json::parse(file);
    // This holds because the file already uses the written layout and its third level, a then b,
    // is already sorted.
    EXPECT_EQ(text(parsed, file), file);
    // And what it writes reads back to the same text again.
    EXPECT_EQ(text(json::parse(text(parsed, file)), text(parsed, file)), file);
}

TEST(ConfigDataTest, ReadsOrderFromTheFileOnDiskAndIgnoresMissingOrBinaryFiles) {
    char tmpl[] = "/tmp/velmor-configdata-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    const std::string path = dir + "/config.json";
    json settings = {{"a", 1}, {"b", 2}};
    auto missing = VelmorPlaces::configData(settings, path);
    ASSERT_TRUE(missing.isOk());
    EXPECT_EQ(*missing, "{\n  \"a\": 1,\n  \"b\": 2\n}\n");
    std::ofstream(path) << R"({"b": 0, "a": 0})";
    // The order b, a comes from the disk, the values 2 and 1 from the settings.
    EXPECT_EQ(*VelmorPlaces::configData(settings, path), "{\n  \"b\": 2,\n  \"a\": 1\n}\n");
    // The byte ff makes the file invalid as UTF-8, so its order is dropped and the keys are
    // sorted. The temporary stream closes at the end of the statement, so the text is on disk
    // before configData reads it.
    std::ofstream(path, std::ios::trunc) << "{\"b\": \"\xff\", \"a\": 0}";
    EXPECT_EQ(*VelmorPlaces::configData(settings, path), "{\n  \"a\": 1,\n  \"b\": 2\n}\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
