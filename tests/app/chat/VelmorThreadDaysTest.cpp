// Loading days: the first showing, refreshes and their stale answers, paging to older days, the
// legacy conversations, the day keys and the manual-change card.
#include <gtest/gtest.h>

#include <fstream>

#include "shared/time/WireDate.h"
#include "tests/app/chat/ChatFixture.h"

namespace velmor {
namespace {

using N = VelmorNote;
using Phase = VelmorThread::Phase;
using Older = VelmorThread::Older;

class Days : public ::testing::Test, protected test::ChatFixture {
protected:
    std::string dayAgo(int n) const { return VelmorDayKeys::dayKey(wall - std::chrono::hours(24 * n)); }
    void legacy(const std::string& id, const std::string& title, double created) {
        std::filesystem::create_directories(dir.path() + "/support/velmor-chats");
        nlohmann::json conv = {{"id", id},
                               {"title", title},
                               {"created", created},
                               {"updated", created},
                               {"count", 1},
                               {"messages",
                                {{{"id", "0D5F3C1A-7B2E-4E8A-9C41-2F6B8D0E1A37"},
                                  {"role", "user"},
                                  {"text", "old words"},
                                  {"images", nlohmann::json::array()},
                                  {"date", created},
                                  {"state", "done"},
                                  {"tools", nlohmann::json::array()}}}}};
        std::ofstream(dir.path() + "/support/velmor-chats/" + id + ".json") << conv.dump();
    }
    double wireSecondsDaysAgo(int n) const {
        return wire::toWireSeconds(*VelmorDayKeys::date(dayAgo(n)) + std::chrono::hours(10));
    }
};

TEST_F(Days, TheFirstShowingLoadsLaterOnesRefreshAndANewFolderOrDayLoadsAgain) {
    runner.days[today()] = {test::line("m-1", "user", "hi")};
    link.lines[talk()] =
        nlohmann::json::array({{{"at", "2026-03-02T11:00:00Z"}, {"who", "agent"}, {"text", "kept"}}});
    thread->appear();
    ASSERT_EQ(thread->phase(), Phase::Loaded);
    ASSERT_EQ(thread->days().size(), 1u);
    EXPECT_EQ(thread->days()[0].entries.size(), 2u);  // the runner's and the helper's lines together

    runner.days[today()].push_back(test::line("m-2", "user", "more"));
    thread->appear();
    EXPECT_EQ(thread->days()[0].entries.size(), 3u);
    const auto records = runner.calls.size();

    // A refresh that fails adds its card and leaves the lines.
    runner.recordWhy = "the runner is busy";
    thread->appear();
    EXPECT_EQ(thread->days()[0].entries.size(), 3u);
    ASSERT_EQ(thread->notes().size(), 1u);
    EXPECT_EQ(std::get<N::Line>(thread->notes()[0].kind).text,
              "The conversation could not be refreshed: the runner is busy.");
    EXPECT_EQ(runner.calls.size(), records);

    // A full load that fails shows its reason in place of the day.
    wall += std::chrono::hours(24);
    thread->appear();
    EXPECT_EQ(thread->phase(), Phase::Failed);
    EXPECT_EQ(thread->phaseFailure(), "the runner is busy");
    EXPECT_TRUE(thread->days().empty());
}

TEST_F(Days, WithoutAFolderNothingLoads) {
    top.reset();
    thread->appear();
    EXPECT_EQ(thread->phase(), Phase::Idle);
    EXPECT_FALSE(manualHook);
}

TEST_F(Days, OnlyTheNewestRefreshAppliesAndAFullLoadDropsOlderAnswers) {
    thread->appear();
    runner.holdRecords = true;
    std::vector<int> done;
    thread->reloadToday([&](bool read) { done.push_back(read ? 1 : 0); });
    thread->reloadToday([&](bool read) { done.push_back(read ? 10 : 0); });
    runner.heldRecords[1].second(
        {std::vector<VelmorEntry>{test::line("m-new", "user", "new")}, std::nullopt});
    runner.heldRecords[0].second(
        {std::vector<VelmorEntry>{test::line("m-old", "user", "old")}, std::nullopt});
    EXPECT_EQ(done, (std::vector<int>{10, 1}));
    EXPECT_EQ(thread->days()[0].entries[0].id, "m-new");

    // A refresh overtaken by a full load calls nothing; the full load is what applies.
    thread->reloadToday([&](bool) { done.push_back(99); });
    wall += std::chrono::hours(24);
    bool waited = false;
    thread->reloadToday([&](bool read) { waited = read; });  // the day changed: a full load
    EXPECT_FALSE(waited);                                    // it hears of the load only when the day is here
    runner.heldRecords[2].second(
        {std::vector<VelmorEntry>{test::line("m-stale", "user", "x")}, std::nullopt});
    runner.heldRecords[3].second(
        {std::vector<VelmorEntry>{test::line("m-today", "user", "y")}, std::nullopt});
    EXPECT_TRUE(waited);
    EXPECT_EQ(done.size(), 2u);
    EXPECT_EQ(thread->days()[0].entries[0].id, "m-today");
}

TEST_F(Days, PagingAppendsTheNextDayWithSomethingAndGivesUpAfterThirtyEmptyDays) {
    runner.days[dayAgo(3)] = {test::line("m-3", "user", "three days ago")};
    thread->appear();
    thread->showOlder();
    ASSERT_EQ(thread->days().size(), 2u);
    EXPECT_EQ(thread->days()[1].id, dayAgo(3));
    EXPECT_EQ(thread->older(), Older::Idle);

    // Thirty empty days in one call, then the newest earlier day with a legacy conversation.
    legacy("5F0C7C5E-2D0B-4C5E-9F63-4B1B5F0C7C5E", "Old talk", wireSecondsDaysAgo(40));
    thread->reloadAll();
    thread->showOlder();
    thread->showOlder();
    ASSERT_EQ(thread->days().size(), 3u);
    EXPECT_EQ(thread->days()[2].id, dayAgo(40));
    ASSERT_EQ(thread->days()[2].old.size(), 1u);
    EXPECT_EQ(thread->days()[2].old[0].messages[0].text, "old words");
    EXPECT_EQ(thread->introDay(), dayAgo(40));
    thread->showOlder();
    EXPECT_EQ(thread->older(), Older::Nothing);
    thread->showOlder();
    EXPECT_EQ(thread->older(), Older::Nothing);

    // A failed day is asked for again.
    thread->reloadAll();
    runner.recordWhy = "No.";
    thread->showOlder();
    EXPECT_EQ(thread->older(), Older::Failed);
    EXPECT_EQ(thread->olderFailure(), "No.");
}

TEST_F(Days, ALegacyConversationShowsOnceUnderItsDayAndTodayIsEmptyOnlyWhenNothingShows) {
    legacy("6A1C7C5E-2D0B-4C5E-9F63-4B1B5F0C7C5E", "Today's old", wireSecondsDaysAgo(0));
    std::ofstream(dir.path() + "/support/velmor-chats/broken.json") << "{";
    thread->appear();
    ASSERT_EQ(thread->days()[0].old.size(), 1u);
    EXPECT_FALSE(thread->emptyToday());
    thread->appear();  // a refresh keeps it, and nothing is placed twice
    EXPECT_EQ(thread->days()[0].old.size(), 1u);

    std::filesystem::remove_all(dir.path() + "/support/velmor-chats");
    thread->reloadAll();
    EXPECT_TRUE(thread->emptyToday());
    runner.recordWhy = "Busy.";
    thread->reloadToday();  // its failure card stands after no line
    EXPECT_FALSE(thread->emptyToday());
}

TEST(DayKeys, KeysTitlesAndTheDayOfAnEntry) {
    using namespace VelmorDayKeys;
    EXPECT_EQ(dayBefore("2026-03-01"), "2026-02-28");
    EXPECT_EQ(dayBefore("2024-03-01"), "2024-02-29");
    EXPECT_FALSE(dayBefore("2026-02-30"));
    const auto today = *date("2026-03-04") + std::chrono::hours(9);
    EXPECT_EQ(dayTitle("2026-03-04", today), "Today");
    EXPECT_EQ(dayTitle("2026-03-03", today), "Yesterday");
    EXPECT_EQ(dayTitle("2026-03-01", today), "Sunday 1 March");
    EXPECT_EQ(dayTitle("soon", today), "soon");
    struct Case {
        const char* id;
        std::optional<std::string> day;
    } cases[] = {{"m-20260301-3", "2026-03-01"},
                 {"m--20260301", "2026-03-01"},
                 {"x-20260301-3", std::nullopt},
                 {"m-2026030-3", std::nullopt},
                 {"m-202603011", std::nullopt},
                 {"m-2026a301", std::nullopt},
                 {"m", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(dayOf(c.id), c.day) << c.id;
    EXPECT_TRUE(internetTime("2026-03-02T10:00:00Z"));
    EXPECT_EQ(internetTime("2026-03-02T12:00:00+02:00"), internetTime("2026-03-02T10:00:00Z"));
    EXPECT_FALSE(internetTime("2026-03-02 10:00:00"));
}

TEST_F(Days, AChangedManualRaisesOneCardUntilItChangesAgain) {
    manual = VelmorVerbs::Manual{"a", "b", false, "diff"};
    thread->appear();
    ASSERT_EQ(thread->notes().size(), 1u);
    EXPECT_EQ(thread->notes()[0].id, "manual");
    EXPECT_EQ(settings.value(VelmorThread::kManualNotedKey).toString(), "b");
    thread->appear();
    EXPECT_EQ(thread->notes().size(), 1u);
    thread->dismiss("manual");
    manualHook();
    EXPECT_TRUE(thread->notes().empty());
    manual->now = "c";
    manualHook();
    EXPECT_EQ(thread->notes().size(), 1u);
    manual->same = true;
    manualHook();
    EXPECT_TRUE(thread->notes().empty());
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// A first read that failed leaves no day: the next showing of the page reads everything again
// instead of refreshing a day that is not there, so the chat does not stay blank until midnight.
TEST_F(Days, AFailedFirstReadIsReadAgainAtTheNextShowing) {
    runner.recordWhy = "the record is locked";
    thread->appear();
    ASSERT_EQ(thread->phase(), Phase::Failed);
    ASSERT_TRUE(thread->days().empty());
    runner.recordWhy.reset();
    runner.days[today()] = {test::line("m-1", "user", "hi")};
    thread->appear();
    EXPECT_EQ(thread->phase(), Phase::Loaded);
    ASSERT_EQ(thread->days().size(), 1u);
    EXPECT_EQ(thread->days()[0].entries.size(), 1u);
}

}  // namespace
}  // namespace velmor
