/*
 * Checks how VelmorEntry::fromJson reads one JSON entry. A text id and a text token are the only
 * requirements, and without them there is no entry. Other members that are absent or of the wrong
 * type are left at their defaults, so a partly damaged entry can still be read.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Velmor/runner/VelmorEntry.h"

namespace velmor {
namespace {

// A number is not accepted as an id, even though 1 and "1" look alike.
TEST(VelmorEntry, IdAndTokenAloneMakeAnEntry) {
    auto e = VelmorEntry::fromJson({{"id", "1"}, {"token", "t"}});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->time, "");
    EXPECT_TRUE(e->sources.empty());
    EXPECT_FALSE(e->replyTo || e->file || e->report || e->agentSession || e->agentFolder || e->agentLine);
    EXPECT_FALSE(VelmorEntry::fromJson({{"id", 1}, {"token", "t"}}));
    EXPECT_FALSE(VelmorEntry::fromJson({{"id", "1"}}));
}

// The file comes from refs alone: "top.md" at the top level is ignored, also when refs is a list
// and no file is found. A source without a file is skipped by itself, and the others keep their
// order.
TEST(VelmorEntry, ReadsRefsAndSkipsWhatDoesNotFit) {
    auto json = nlohmann::json::parse(R"({"id": "a", "token": "t", "t": "09:00", "who": "me", "text": 5,
        "file": "top.md", "refs": {"file": "f.md", "report": "r.md",
        "sources": [{"file": "x.md", "line": 4}, {"line": 2}, {"file": "y.md", "line": "7"}, {"file": "z.md"}]},
        "agent_session": "s", "agent_line": 3})");
    auto e = VelmorEntry::fromJson(json);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->time, "09:00");
    EXPECT_EQ(e->text, "");
    EXPECT_EQ(e->file, "f.md");
    EXPECT_EQ(e->report, "r.md");
    EXPECT_EQ(e->sources, (std::vector<VelmorEntry::Source>{{"x.md", 4}, {"y.md", 1}, {"z.md", 1}}));
    EXPECT_EQ(e->agentSession, "s");
    EXPECT_FALSE(e->agentLine);

    json["refs"] = nlohmann::json::array({1, 2});
    auto bare = VelmorEntry::fromJson(json);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->sources.empty());
    EXPECT_FALSE(bare->file);
}

// Sources are compared as a sequence, so the same two files in reverse make unequal entries.
TEST(VelmorEntry, SourceOrderMatters) {
    auto a = VelmorEntry::fromJson(nlohmann::json::parse(
        R"({"id": "a", "token": "t", "refs": {"sources": [{"file": "1"}, {"file": "2"}]}})"));
    auto b = VelmorEntry::fromJson(nlohmann::json::parse(
        R"({"id": "a", "token": "t", "refs": {"sources": [{"file": "2"}, {"file": "1"}]}})"));
    EXPECT_NE(*a, *b);
}

TEST(VelmorEntry, ASourceLineIsAWholeNumberOrTheFirstLine) {
    // 4.0 counts as whole and negative lines are kept, but 2.5 and 1e30, which no 64-bit integer
    // can hold, fall back to 1.
    struct Case {
        const char* line;
        std::int64_t read;
    } cases[] = {
        {"4", 4}, {"4.0", 4}, {"-2", -2}, {"2.5", 1}, {"\"7\"", 1}, {"true", 1}, {"null", 1}, {"1e30", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The line is spliced in as raw JSON so that each row keeps its type: "\"7\"" arrives as a
        // text, not as a number.
        auto e = VelmorEntry::fromJson(nlohmann::json::parse(std::string(R"({"id": "a", "token": "t",
            "refs": {"sources": [{"file": "x.md", "line": )") +
                                                             c.line + "}]}}"));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->sources, (std::vector<VelmorEntry::Source>{{"x.md", c.read}}));
    }
}

// A source list that holds a non-object is dropped entirely: the 3 also takes the valid x.md with
// it, which is why the entry equals one with no sources.
TEST(VelmorEntry, LooseMembersOfAnotherTypeAreMissingButTheEntryStays) {
    auto e = VelmorEntry::fromJson(nlohmann::json::parse(R"({"id": "a", "token": "t", "t": 9, "lane": null,
        "who": [], "reply_to": 4, "agent_session": {}, "agent_folder": true,
        "refs": {"file": 1, "report": null, "sources": [{"file": "x.md"}, 3]}})"));
    ASSERT_TRUE(e);
    VelmorEntry bare;
    bare.id = "a";
    bare.token = "t";
    EXPECT_EQ(*e, bare);
    EXPECT_FALSE(VelmorEntry::fromJson(nlohmann::json::parse(R"({"id": "a", "token": null})")));
    EXPECT_FALSE(VelmorEntry::fromJson(nlohmann::json::array()));
}

}  // namespace
}  // namespace velmor
