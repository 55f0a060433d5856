#include <gtest/gtest.h>
#include <QByteArray>

#include "Velmor/sessions/TranscriptTail.h"
#include "shared/json/WireJson.h"

namespace velmor {
namespace {

std::string line(const std::string& json) {
    return std::string(TranscriptTail::kPrefix) + QByteArray::fromStdString(json).toBase64().toStdString() +
           "\n";
}

TEST(TranscriptTail, DecodesOrRefuses) {
    auto good =
        TranscriptTail::decode(line(R"({"session":"s1","config":"/home/a/.claude","lines":[{"t":"end"}]})"));
    ASSERT_TRUE(good) << good.error().message();
    EXPECT_EQ(good.value().session, "s1");
    EXPECT_EQ(good.value().config, "/home/a/.claude");
    EXPECT_EQ(good.value().lines.size(), 1u);

    auto relative = TranscriptTail::decode(line(R"({"session":"s1","config":"x/.claude","lines":[]})"));
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative.value().config, std::nullopt);

    // Records of another type, or none, count as an empty list; the folder still counts.
    for (const char* noRecords :
         {R"({"session":"s1","config":"/c","lines":{}})", R"({"session":"s1","config":"/c"})"}) {
        auto t = TranscriptTail::decode(line(noRecords));
        ASSERT_TRUE(t) << noRecords;
        EXPECT_TRUE(t.value().lines.empty());
        EXPECT_EQ(t.value().config, "/c");
    }

    const std::string bad[] = {
        std::string(TranscriptTail::kPrefix) + "not base64 at all!",
        line("not json"),
        line("[1,2]"),
        line(R"({"session":5,"lines":[]})"),
        line(R"({"session":"","lines":[]})"),
        line(std::string(200, '[') + std::string(200, ']')),
    };
    for (const std::string& b : bad) {
        EXPECT_FALSE(TranscriptTail::decode(b)) << b.substr(0, 60);
    }
    EXPECT_FALSE(TranscriptTail::decode(std::string(TranscriptTail::kMaxLineBytes + 8, 'A')));
}

// Base64 is read in steps of 32 characters where the processor allows and four at a time after
// them: a character outside the alphabet is refused wherever it stands, and the padding may be left off.
TEST(TranscriptTail, Base64AsTheRunnerWritesIt) {
    std::string json = R"({"session":"s1","lines":[)";
    for (int i = 0; i < 40; ++i)
        json += R"({"t":"text","text":"Step )" + std::to_string(i) + R"( \u00e9\"q\"\n"},)";
    json += R"({"t":"end"}]})";
    const std::string encoded = QByteArray::fromStdString(json).toBase64().toStdString();
    const std::string prefix(TranscriptTail::kPrefix);
    const auto good = TranscriptTail::decode(prefix + encoded);
    ASSERT_TRUE(good) << good.error().message();
    ASSERT_EQ(good.value().lines.size(), 41u);
    EXPECT_EQ(good.value().lines[39].text, "Step 39 \xc3\xa9\"q\"\n");

    // Each length of a last group, with and without its padding.
    for (const std::string ending : {"", " ", "  "}) {
        const std::string padded = QByteArray::fromStdString(json + ending).toBase64().toStdString();
        std::string bare = padded;
        while (bare.back() == '=') bare.pop_back();
        for (const std::string& text : {padded, bare}) {
            const auto t = TranscriptTail::decode(prefix + text);
            ASSERT_TRUE(t) << text.substr(text.size() - 8);
            EXPECT_EQ(t.value().lines.size(), 41u);
        }
    }

    // A stray character in the wide steps, in the groups after them and in the last group.
    for (const std::size_t at :
         {std::size_t(0), std::size_t(31), std::size_t(200), encoded.size() - 6, encoded.size() - 2}) {
        for (const char stray : {'=', '-', '_', ' ', '\0', '\x80', '\xff'}) {
            std::string bad = encoded;
            bad[at] = stray;
            EXPECT_FALSE(TranscriptTail::decode(prefix + bad)) << at << " " << int(stray);
        }
    }
    // One character too many is no group.
    EXPECT_FALSE(TranscriptTail::decode(prefix + encoded + "Q"));
}

// The tail is read by a bulk parser: it refuses and reads exactly what a tree parser would, with
// the same errors.
TEST(TranscriptTail, ReadsAsATreeParserReads) {
    const auto input = [](int depth) {
        return R"({"session":"s1","lines":[{"t":"tool","input":)" + std::string(std::size_t(depth - 3), '[') +
               std::string(std::size_t(depth - 3), ']') + "}]}";
    };
    const std::string notValid = "The text is not valid JSON.";
    std::string deepObject;
    for (std::size_t i = 0; i <= wire::kMaxJsonDepth; ++i) deepObject += R"({"a":)";
    deepObject += "1" + std::string(wire::kMaxJsonDepth + 1, '}');
    const struct {
        std::string json;
        std::string error;  // empty when read
    } cases[] = {
        {"{\"session\":\"s1\",\"lines\":[{\"t\":\"text\",\"text\":\"\xc3\"}]}", notValid},
        {"{\"session\":\"s1\",\"lines\":[{\"t\":\"text\",\"te\xffxt\":\"a\"}]}", notValid},
        {R"({"session":"s1","lines":[{"t":"text","text":"\udc00"}]})", notValid},
        {R"({"session":"s1","lines":[{"t":"tool","input":{"n":1e400}}]})", notValid},
        {R"({"session":"s1","lines":[{"t":"end"})", notValid},
        {R"({"session":"s1","lines":[{"t":"end"}]} x)", notValid},
        {R"({"session":"s1","lines":[]}{})", notValid},
        {"", notValid},
        {input(int(wire::kMaxJsonDepth)), ""},
        {input(int(wire::kMaxJsonDepth) + 1), "The JSON text is nested too deeply."},
        {deepObject, "The JSON text is nested too deeply."},
        {std::string(wire::kMaxJsonDepth + 1, '['), "The JSON text is not an object."},
        // Values the replay does not read are read through all the same.
        {R"({"session":"s1","other":[1e400],"lines":[]})", notValid},
        {R"({"session":"s1","lines":[{"t":"end","more":{"a":"\udc00"}}]})", notValid},
        {R"({"session":"s1","lines":[{"t":"end","text":[tru]}]})", notValid},
        {R"({"session":"s1","lines":[{"t":"end","human":"\ud800"}]})", notValid},
        {R"({"session":"s1","lines":[1,{"t":"\udc00"}]})", notValid},
        {R"({"session":"s1","lines":[{"t":"end"},[nul]]})", notValid},
        {R"({"session":[1,2.5e3,{"a":null}],"lines":[]})", "The transcript tail lacks its session."},
        {"true", "The JSON text is not an object."},
        {R"({"session":"a","session":5,"lines":[]})", "The transcript tail lacks its session."},
    };
    for (const auto& c : cases) {
        const auto tail = TranscriptTail::fromJson(c.json);
        EXPECT_EQ(tail ? std::string() : tail.error().message(), c.error) << c.json.substr(0, 80);
    }

    auto read = TranscriptTail::fromJson(
        R"({"session":"a","session":"b","lines":[1],"lines":[)"
        R"({"t":"text","text":"a","text":5,"human":true,"human":"yes"},)"
        R"({"t":5,"t":"tool","id":"x","input":{"n":99999999999999999999,"m":-1,"k":[true,null],"k":"last"}}]})");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read.value().session, "b");
    ASSERT_EQ(read.value().lines.size(), 2u);
    EXPECT_EQ(read.value().lines[0].kind, TranscriptRecord::Kind::Text);
    EXPECT_EQ(read.value().lines[0].text, std::nullopt);
    EXPECT_FALSE(read.value().lines[0].human);
    EXPECT_EQ(read.value().lines[1].kind, TranscriptRecord::Kind::Tool);
    EXPECT_EQ(read.value().lines[1].input, nlohmann::json::parse(R"({"n":1e20,"m":-1,"k":"last"})"));

    // A list holding anything but records is none; the texts come unescaped, and stay where
    // they are when the tail moves.
    auto mixed = TranscriptTail::fromJson(R"({"session":"s1","lines":[{"t":"end"},2]})");
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(mixed.value().lines.empty());
    auto escaped = TranscriptTail::fromJson(
        R"({"session":"s\u0031","config":"/c\/d","lines":[{"t":"text","text":"a\"b\\c\n\ud83d\ude00","id":""}]})");
    ASSERT_TRUE(escaped) << escaped.error().message();
    TranscriptTail moved = std::move(escaped).value();
    EXPECT_EQ(moved.session, "s1");
    EXPECT_EQ(moved.config, "/c/d");
    ASSERT_EQ(moved.lines.size(), 1u);
    EXPECT_EQ(moved.lines[0].text, "a\"b\\c\n\xf0\x9f\x98\x80");
    EXPECT_EQ(moved.lines[0].id, "");
}

}  // namespace
}  // namespace velmor
