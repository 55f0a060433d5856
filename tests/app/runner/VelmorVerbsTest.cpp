// The typed verb wrappers over the fake runner's scripted replies.
#include <gtest/gtest.h>
#include <QTest>
#include <cstdlib>

#include "Velmor/runner/VelmorVerbs.h"
#include "tests/app/runner/RunnerTestSupport.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

class Verbs : public ::testing::Test {
protected:
    void SetUp() override { bridge.top = "/tmp"; }
    void env(const std::string& name, const std::string& value) { bridge.script[name] = value; }
    template <typename T>
    T wait(std::optional<T>& slot) {
        EXPECT_TRUE(::velmor::test::waitFor([&] { return slot.has_value(); }, 15000));
        return slot.value_or(T{});
    }

    test::Bridge bridge;
    VelmorVerbs verbs{*bridge.runner};
};

TEST_F(Verbs, ParseAndLastObject) {
    EXPECT_EQ(*VelmorVerbs::parse("x [1, 2]"), nlohmann::json::array({1, 2}));
    EXPECT_FALSE(VelmorVerbs::parse("{\"a\": 1}\nmore"));
    VelmorVerbs::Answer a;
    a.text = "{\"a\": 1}\nplain\n";
    EXPECT_EQ((*a.lastObject())["a"], 1);
}

TEST_F(Verbs, OrdersSkipEntriesWithoutTokenAndStatusLinesNeverReachText) {
    env("FAKE_REPLY_orders_list", R"({"orders": [{"line": "a", "sha256": "s1", "token": "t1"},
        {"line": "b", "sha256": "s2"}, {"line": "c", "sha256": "s3", "token": "t3", "recorded": true}]})");
    std::optional<VelmorVerbs::Reply<std::vector<VelmorVerbs::Order>>> got;
    verbs.orders([&](auto r) { got = r; });
    auto r = wait(got);
    ASSERT_TRUE(r.value);
    EXPECT_EQ(*r.value, (std::vector<VelmorVerbs::Order>{{"a", "s1", false, false, "t1"},
                                                         {"c", "s3", true, false, "t3"}}));
}

TEST_F(Verbs, CaptureNeedsSavedTrueAndSuccess) {
    struct Case {
        const char* reply;
        const char* exit;
        bool saved;
    } cases[] = {{R"({"saved": true, "path": "x"})", "0", true},
                 {R"({"saved": false})", "0", false},
                 {R"({"saved": true})", "1", false},
                 {R"({"other": 1})", "0", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.reply);
        env("FAKE_REPLY_capture_", k.reply);
        env("FAKE_EXIT_capture_", k.exit);
        std::optional<VelmorVerbs::Reply<nlohmann::json>> got;
        verbs.capture("note text", std::nullopt, [&](auto r) { got = r; });
        auto r = wait(got);
        EXPECT_EQ(r.value.has_value(), k.saved);
        if (!k.saved) {
            EXPECT_TRUE(r.why.has_value());
        }
    }
}

TEST_F(Verbs, ManualDefaultsAndReportWords) {
    env("FAKE_REPLY_manual_show", "{}");
    std::optional<VelmorVerbs::Reply<VelmorVerbs::Manual>> manual;
    verbs.manual([&](auto r) { manual = r; });
    auto m = wait(manual);
    ASSERT_TRUE(m.value);
    EXPECT_TRUE(m.value->same);
    EXPECT_EQ(m.value->diff, "");

    env("FAKE_REPLY_reports_show", R"({"token": "k", "words_needed": "3"})");
    std::optional<VelmorVerbs::Reply<VelmorVerbs::ReportText>> report;
    verbs.report("r/one.md", [&](auto r) { report = r; });
    auto rep = wait(report);
    ASSERT_TRUE(rep.value);
    EXPECT_EQ(rep.value->wordsNeeded, 1);
    EXPECT_EQ(rep.value->path, "r/one.md");
}

TEST_F(Verbs, RefusalIsTheReason) {
    env("FAKE_REFUSE_skills_bring", "that token is stale");
    std::optional<std::optional<std::string>> why;
    verbs.bringSkill("tok", [&](auto w) { why = w; });
    EXPECT_EQ(wait(why), std::optional<std::string>("that token is stale"));
}

TEST_F(Verbs, WordsThatLookLikeOptionsNeverReachTheRunner) {
    std::optional<std::optional<std::string>> why;
    verbs.forget("--all", [&](auto w) { why = w; });
    EXPECT_EQ(wait(why), std::optional<std::string>(VelmorVerbs::kBadWord));
    why.reset();
    verbs.acceptManual("abc\ndef", [&](auto w) { why = w; });
    EXPECT_EQ(wait(why), std::optional<std::string>(VelmorVerbs::kBadWord));
}

TEST_F(Verbs, ImportSkillRunsTwiceAndUndoReminderReloadsJobs) {
    env("FAKE_REPLY_skills_import", R"({"pending": "tidy", "token": "tk"})");
    env("FAKE_REPLY_skills_show", "line one\nline two\n");
    std::optional<VelmorVerbs::Reply<VelmorVerbs::PendingSkill>> got;
    verbs.importSkill("skill text", [&](auto r) { got = r; });
    auto r = wait(got);
    ASSERT_TRUE(r.value);
    EXPECT_EQ(*r.value, (VelmorVerbs::PendingSkill{"tidy", "", "tk", "line one\nline two\n"}));

    int reloads = 0;
    VelmorVerbs withJobs(*bridge.runner, [&](std::function<void()> then) {
        ++reloads;
        then();
    });
    env("FAKE_REPLY_scheduled_off", "");
    env("FAKE_REPLY_scheduled_remove", "");
    std::optional<std::optional<std::string>> why;
    withJobs.undoReminder("walk", [&](auto w) { why = w; });
    EXPECT_EQ(wait(why), std::optional<std::string>());
    EXPECT_EQ(reloads, 1);
}

TEST_F(Verbs, WithoutRunnerEveryWrapperStillAnswers) {
    test::Bridge none(false);
    VelmorVerbs v(*none.runner);
    std::optional<VelmorVerbs::Reply<std::vector<VelmorVerbs::Skill>>> got;
    EXPECT_FALSE(v.run({"skills", "list"}, std::nullopt, [](auto) {}));
    v.skills([&](auto r) { got = r; });
    auto r = wait(got);
    EXPECT_EQ(r.why, std::optional<std::string>(VelmorRunnerEnding::kNoRunner));
}

}  // namespace
}  // namespace velmor
