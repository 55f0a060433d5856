// The typed verb wrappers over the fake runner's scripted replies.
#include <gtest/gtest.h>
#include <QTest>
#include <cstdlib>

#include "Velmor/runner/VelmorVerbs.h"
#include "tests/app/runner/RunnerTestSupport.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// A fresh fixture is built for each test, so scripted replies do not carry over from one test to
// another. The bridge must be declared before the verbs, because the verbs are built on its runner
// and members are constructed in declaration order.
class Verbs : public ::testing::Test {
protected:
    void SetUp() override { bridge.top = "/tmp"; }
    void env(const std::string& name, const std::string& value) { bridge.script[name] = value; }
    // Blocks until the callback has filled the slot, for up to 15 seconds. A timeout records a
    // failure but still returns a default T, so callers assert on the value before dereferencing
    // it. A default optional reason looks just like success, which leaves the recorded failure as
    // the only sign of the timeout.
    template <typename T>
    T wait(std::optional<T>& slot) {
        EXPECT_TRUE(::velmor::test::waitFor([&] { return slot.has_value(); }, 15000));
        return slot.value_or(T{});
    }

    test::Bridge bridge;
    VelmorVerbs verbs{*bridge.runner};
};

TEST_F(Verbs, ParseAndLastObject) {
    // Words before the JSON are tolerated, while words after it make the whole text unparsable.
    EXPECT_EQ(*VelmorVerbs::parse("x [1, 2]"), nlohmann::json::array({1, 2}));
    EXPECT_FALSE(VelmorVerbs::parse("{\"a\": 1}\nmore"));
    VelmorVerbs::Answer a;
    a.text = "{\"a\": 1}\nplain\n";
    // The last line is not JSON, so the object has to be found on the line before it.
    EXPECT_EQ((*a.lastObject())["a"], 1);
}

TEST_F(Verbs, OrdersSkipEntriesWithoutTokenAndStatusLinesNeverReachText) {
    // Order b has no token and must be dropped without spoiling its neighbours. Only c carries
    // `recorded`, which is the third field of the expected orders; the fourth stays false because
    // no entry sets it.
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
        // Both keys are rewritten for each row; otherwise the failing status of the third row
        // would still be scripted for the fourth.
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
    // An empty object is still a readable answer: the missing fields fall back to an unchanged
    // manual with an empty diff.
    env("FAKE_REPLY_manual_show", "{}");
    std::optional<VelmorVerbs::Reply<VelmorVerbs::Manual>> manual;
    verbs.manual([&](auto r) { manual = r; });
    auto m = wait(manual);
    ASSERT_TRUE(m.value);
    EXPECT_TRUE(m.value->same);
    EXPECT_EQ(m.value->diff, "");

    // The count is a JSON string here, so it reads as the default 1 and not as 3. The reply names
    // no path, so the expected one can only come from the request.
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
    // The outer optional tells whether the callback ran, the inner one whether it brought a
    // reason. An empty inner value means the verb succeeded.
    std::optional<std::optional<std::string>> why;
    verbs.bringSkill("tok", [&](auto w) { why = w; });
    EXPECT_EQ(wait(why), std::optional<std::string>("that token is stale"));
}

TEST_F(Verbs, WordsThatLookLikeOptionsNeverReachTheRunner) {
    std::optional<std::optional<std::string>> why;
    // A leading dash and an embedded line break are both turned down with the same fixed reason,
    // through two different verbs.
    verbs.forget("--all", [&](auto w) { why = w; });
    EXPECT_EQ(wait(why), std::optional<std::string>(VelmorVerbs::kBadWord));
    // Without the reset the next wait would return at once with the answer of the first verb.
    why.reset();
    verbs.acceptManual("abc\ndef", [&](auto w) { why = w; });
    EXPECT_EQ(wait(why), std::optional<std::string>(VelmorVerbs::kBadWord));
}

TEST_F(Verbs, ImportSkillRunsTwiceAndUndoReminderReloadsJobs) {
    // The import reply gives the name and token, and the text comes from a second run that shows
    // the skill. The second field is expected empty because the import reply does not supply it.
    env("FAKE_REPLY_skills_import", R"({"pending": "tidy", "token": "tk"})");
    env("FAKE_REPLY_skills_show", "line one\nline two\n");
    std::optional<VelmorVerbs::Reply<VelmorVerbs::PendingSkill>> got;
    verbs.importSkill("skill text", [&](auto r) { got = r; });
    auto r = wait(got);
    ASSERT_TRUE(r.value);
    EXPECT_EQ(*r.value, (VelmorVerbs::PendingSkill{"tidy", "", "tk", "line one\nline two\n"}));

    int reloads = 0;
    // The reload hook is handed the rest of the work as `then` and runs it straight away. Two
    // runner verbs are scripted for the undo, yet just one reload is expected.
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
    // The raw call reports the missing runner by returning false, whereas the typed wrapper has to
    // deliver a reason through its callback.
    EXPECT_FALSE(v.run({"skills", "list"}, std::nullopt, [](auto) {}));
    v.skills([&](auto r) { got = r; });
    auto r = wait(got);
    EXPECT_EQ(r.why, std::optional<std::string>(VelmorRunnerEnding::kNoRunner));
}

TEST_F(Verbs, ReportWordsAreAWholeNumberOrOne) {
    struct Case {
        // Spliced into the reply as raw JSON, so the quoted 3 arrives as a string. 4.0 counts as
        // whole and reads as 4; 2.5 is not rounded but falls back to 1.
        const char* words;
        std::int64_t read;
    } cases[] = {{"4", 4}, {"4.0", 4}, {"2.5", 1}, {"\"3\"", 1}, {"null", 1}, {"false", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        env("FAKE_REPLY_reports_show",
            std::string(R"({"token": "k", "text": 5, "state": "draft", "words_needed": )") + c.words + "}");
        std::optional<VelmorVerbs::Reply<VelmorVerbs::ReportText>> report;
        verbs.report("r/one.md", [&](auto r) { report = r; });
        auto rep = wait(report);
        ASSERT_TRUE(rep.value);
        EXPECT_EQ(*rep.value, (VelmorVerbs::ReportText{"r/one.md", "", "draft", c.read, "k"}));
    }
    // A numeric text was read as empty above, but a numeric token leaves no usable report at all.
    env("FAKE_REPLY_reports_show", R"({"token": 5, "text": "t"})");
    std::optional<VelmorVerbs::Reply<VelmorVerbs::ReportText>> report;
    verbs.report("r/one.md", [&](auto r) { report = r; });
    EXPECT_FALSE(wait(report).value);
}

TEST_F(Verbs, ListsHoldingAnythingButObjectsAreUnreadable) {
    // The bare 3 makes the whole list unreadable, even though the first order is complete.
    env("FAKE_REPLY_orders_list", R"({"orders": [{"line": "a", "sha256": "s1", "token": "t1"}, 3]})");
    std::optional<VelmorVerbs::Reply<std::vector<VelmorVerbs::Order>>> orders;
    verbs.orders([&](auto r) { orders = r; });
    EXPECT_FALSE(wait(orders).value);

    // Entries that are objects get milder treatment: a missing or numeric name drops just that
    // entry, and a numeric description becomes empty. One skill is left of the three.
    env("FAKE_REPLY_skills_list",
        R"([{"name": "a", "description": 2}, {"description": "no name"}, {"name": 1}])");
    std::optional<VelmorVerbs::Reply<std::vector<VelmorVerbs::Skill>>> skills;
    verbs.skills([&](auto r) { skills = r; });
    auto s = wait(skills);
    ASSERT_TRUE(s.value);
    EXPECT_EQ(*s.value, (std::vector<VelmorVerbs::Skill>{{"a", ""}}));
    env("FAKE_REPLY_skills_list", R"([{"name": "a"}, "b"])");
    skills.reset();
    verbs.skills([&](auto r) { skills = r; });
    EXPECT_FALSE(wait(skills).value);

    // The numeric id drops the second entry and keeps the first. Below, an array in the same place
    // voids the whole reply.
    env("FAKE_REPLY_record_show", R"({"entries": [{"id": "1", "token": "t"}, {"id": 2, "token": "t"}]})");
    std::optional<VelmorVerbs::Reply<std::vector<VelmorEntry>>> entries;
    verbs.record("2026-01-01", [&](auto r) { entries = r; });
    auto e = wait(entries);
    ASSERT_TRUE(e.value);
    ASSERT_EQ(e.value->size(), 1u);
    EXPECT_EQ(e.value->front().id, "1");
    env("FAKE_REPLY_record_show", R"({"entries": [{"id": "1", "token": "t"}, []]})");
    entries.reset();
    verbs.record("2026-01-01", [&](auto r) { entries = r; });
    EXPECT_FALSE(wait(entries).value);
}

}  // namespace
}  // namespace velmor
