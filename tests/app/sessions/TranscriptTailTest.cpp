#include <gtest/gtest.h>
#include <QByteArray>

#include "Velmor/sessions/TranscriptTail.h"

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

}  // namespace
}  // namespace velmor
