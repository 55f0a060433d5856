/*
 * Checks the starting state of a guard context, what it takes over from a decoded GuardLocal, and
 * how strictly a CommandYes is read back from JSON. The records pass through RecordCoding as text,
 * or through toJson and fromJson when one key has to be damaged first.
 */
#include <gtest/gtest.h>

#include "shared/guard/CommandYes.h"
#include "shared/guard/GuardContext.h"
#include "shared/json/RecordCoding.h"

namespace velmor {
namespace {

TEST(GuardContext, EmptyContextHoldsOnlyTheHomeFolder) {
    GuardContext c;
    EXPECT_TRUE(c.denied.empty() && c.deniedWrite.empty() && c.chosen.empty() && c.received.empty() &&
                c.yeses.empty() && c.askServers.empty() && c.writeRoots.empty());
    EXPECT_FALSE(c.bypassFeel);
    EXPECT_FALSE(c.holdsPushes);
    EXPECT_FALSE(c.handIn);
    EXPECT_FALSE(c.holdFolder);
    EXPECT_EQ(c.home, guardHomeFolder());
    EXPECT_EQ(c.home.front(), '/');
}

TEST(GuardContext, FromRunSettingsTakesPlacesAndHandInAndNothingElse) {
    auto local = RecordCoding::decode<GuardLocal>(std::string(
        R"({"denied":["/home/u/.ssh"],"helperFolder":"/r","keyFile":"/r/keys/s","localOnly":true,"session":"s",)"
        R"("handIn":"/home/u/in"})"));
    ASSERT_TRUE(local);
    // The local record has no deniedWrite here, and the context turns that absence into an empty
    // list; below, a list that is set arrives unchanged.
    auto c = GuardContext::fromLocal(*local);
    EXPECT_EQ(c.denied, std::vector<std::string>{"/home/u/.ssh"});
    EXPECT_TRUE(c.deniedWrite.empty());
    EXPECT_EQ(c.handIn, "/home/u/in");
    EXPECT_FALSE(c.holdsPushes);
    local->deniedWrite = std::vector<std::string>{"/w"};
    EXPECT_EQ(GuardContext::fromLocal(*local).deniedWrite, std::vector<std::string>{"/w"});
}

TEST(CommandYes, JsonNeedsAllFiveKeys) {
    CommandYes yes{{"make", "test"}, "/p", {{"/p/Makefile", "missing"}}, {"/p"}, std::string(64, 'a')};
    auto back = RecordCoding::decode<CommandYes>(RecordCoding::encode(yes));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, yes);
    for (const char* key : {"words", "folder", "hashes", "roots", "print"}) {
        // A fresh object for each round keeps one key missing at a time.
        auto j = yes.toJson();
        j.erase(key);
        EXPECT_FALSE(CommandYes::fromJson(j)) << key;
    }
    auto j = yes.toJson();
    // A single hash that is a number instead of text refuses the whole record.
    j["hashes"]["/p/x"] = 1;
    EXPECT_FALSE(CommandYes::fromJson(j));
}

}  // namespace
}  // namespace velmor
