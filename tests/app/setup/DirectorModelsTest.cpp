// The manual, standing-orders and skills models over fake verbs that answer when told, so
// replies can arrive out of order.
#include <gtest/gtest.h>

#include <deque>

#include "Velmor/setup/VelmorManualModel.h"
#include "Velmor/setup/VelmorOrdersModel.h"
#include "Velmor/setup/VelmorSettingsVisit.h"
#include "Velmor/setup/VelmorSkillsModel.h"

namespace velmor {
namespace {

using Manual = VelmorVerbs::Manual;

// Lines before the first @@ are skipped, so the --- and +++ names in the second case never show up
// as changes. After it, + becomes “Added” and - becomes “Taken out”, while a context line gives
// nothing. Leading bullet, heading and quote marks are stripped, and a line with nothing left,
// such as "+- ", is dropped. A bare updated: line with a date is dropped too, but "- updated:
// 2026-12-16" counts as ordinary text.
TEST(ManualPlain, TurnsHunkLinesIntoSentences) {
    struct Case {
        std::string diff;
        std::vector<std::string> want;
    } cases[] = {
        {"+no hunk yet\n-still none", {}},
        {"--- recorded\n+++ now\n@@ -1 +1 @@\n-Old sentence\n+## New heading\n context\n+---\n+updated: "
         "2026-12-16\n+- \n",
         {"Taken out: “Old sentence”", "Added: “New heading”"}},
        {"@@\n+- updated: 2026-12-16\n+# Title\n->  quoted\n+**bold**\n",
         {"Added: “updated: 2026-12-16”", "Added: “Title”", "Taken out: “quoted”", "Added: “bold**”"}},
        {"@@\n+look\u200bhere \u202Eevil\n", {"Added: “look⟨U+200B⟩here ⟨U+202E⟩evil”"}},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmorManualModel::plain(c.diff), c.want) << c.diff;
}

// The manual is the AI's to write: a stamp line a mebibyte long is read like a short one.
TEST(ManualPlain, ALongStampLineIsReadLikeAShortOne) {
    // 1u << 20 is 1,048,576 spaces. The stamp is dropped when a whole date is followed by nothing
    // but blanks; a trailing x, a missing date, or blanks splitting 2026-12-1 from 6 each leave
    // one ordinary added line.
    const std::string blanks(1u << 20, ' ');
    struct Case {
        std::string line;
        std::size_t kept;
    } cases[] = {
        {"+updated:" + blanks + "2026-12-16" + blanks, 0},
        {"+updated:\t" + blanks + "2026-12-16 x", 1},
        {"+updated:" + blanks + "x", 1},
        {"+updated: 2026-12-1" + blanks + "6", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelmorManualModel::plain("@@\n" + c.line + "\n").size(), c.kept) << c.line.substr(0, 12);
}

TEST(ManualPlain, KeepsEveryChangedLine) {
    std::string diff = "@@\n";
    for (int i = 0; i < 500; ++i) diff += "+line " + std::to_string(i) + "\n";
    const auto lines = VelmorManualModel::plain(diff);
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.back(), "Added: “line 499”");
}

// The three list requests store their callbacks, and a test calls them later by index, in the
// order it wants; the action verbs answer before they return. A deque keeps references to its
// elements valid across push_back, so a stored callback can run while a new request is being
// added.
struct FakeVerbs {
    bool ready = true;
    bool demo = false;
    std::deque<DirectorVerbs::Done<Manual>> manualReplies;
    std::vector<std::string> accepted;
    std::optional<std::string> acceptWhy;
    std::deque<DirectorVerbs::Done<std::vector<VelmorVerbs::Order>>> orderReplies;
    std::vector<std::pair<std::string, std::string>> changes;
    std::deque<DirectorVerbs::Done<std::vector<VelmorVerbs::Skill>>> skillReplies;
    std::vector<std::string> imported;
    std::optional<VelmorVerbs::PendingSkill> pendingAnswer;
    std::vector<std::string> brought;
    std::optional<std::string> bringWhy;

    // The lambdas hold this, so the fake must stay in place and outlive the model built from it;
    // the tests declare it first. They read the fields at call time, which lets a test change
    // ready, demo or acceptWhy after the model exists.
    DirectorVerbs verbs() {
        DirectorVerbs d;
        d.ready = [this] { return ready; };
        d.demo = [this] { return demo; };
        d.manual = [this](auto done) { manualReplies.push_back(std::move(done)); };
        // Answering inside the call means the model's follow-up check is already queued when
        // accept() returns, so a test can look for it straight away.
        d.acceptManual = [this](const std::string& sha, VelmorVerbs::Why done) {
            accepted.push_back(sha);
            done(acceptWhy);
        };
        d.orders = [this](auto done) { orderReplies.push_back(std::move(done)); };
        d.changeOrder = [this](const std::string& a, const std::string& t, VelmorVerbs::Why done) {
            changes.emplace_back(a, t);
            done(std::nullopt);
        };
        d.skills = [this](auto done) { skillReplies.push_back(std::move(done)); };
        d.importSkill = [this](const std::string& text, DirectorVerbs::Done<VelmorVerbs::PendingSkill> done) {
            imported.push_back(text);
            if (pendingAnswer)
                done({pendingAnswer, std::nullopt});
            else
                done({std::nullopt, std::string("That skill could not be read.")});
        };
        d.bringSkill = [this](const std::string& token, VelmorVerbs::Why done) {
            brought.push_back(token);
            done(bringWhy);
        };
        d.removeSkill = [](const std::string&, VelmorVerbs::Why done) { done(std::nullopt); };
        return d;
    }
};

TEST(ManualModel, AnOlderCheckNeverReplacesANewerOneAndAcceptSendsTheNewest) {
    FakeVerbs fake;
    VelmorManualModel model(fake.verbs());
    int after = 0;
    model.afterCheck = [&] { ++after; };
    model.check();
    model.check();
    ASSERT_EQ(fake.manualReplies.size(), 2u);
    // The second request is answered first. The first reply then arrives late and is dropped: now
    // stays “new” and afterCheck has run once, not twice.
    fake.manualReplies[1]({Manual{std::string("r"), std::string("new"), false, "@@\n+b"}, std::nullopt});
    fake.manualReplies[0]({Manual{std::string("r"), std::string("old"), false, "@@\n+a"}, std::nullopt});
    EXPECT_EQ(model.manual()->now, "new");
    EXPECT_EQ(after, 1);
    model.setShowing(true);
    model.accept();
    EXPECT_EQ(fake.accepted, std::vector<std::string>{"new"});
    EXPECT_FALSE(model.showing());
    ASSERT_EQ(fake.manualReplies.size(), 3u) << "a successful accept checks again";
    fake.manualReplies[2]({Manual{std::string("new"), std::string("new"), true, ""}, std::nullopt});
    EXPECT_FALSE(model.changed());
}

TEST(ManualModel, FailuresAndReadiness) {
    FakeVerbs fake;
    VelmorManualModel model(fake.verbs());
    fake.ready = false;
    model.check();
    EXPECT_TRUE(fake.manualReplies.empty());
    fake.ready = true;
    model.check();
    fake.manualReplies[0]({std::nullopt, std::string("Refused: no")});
    EXPECT_FALSE(model.manual());
    EXPECT_EQ(model.problem(), "Refused: no");
    model.accept();
    EXPECT_TRUE(fake.accepted.empty()) << "nothing to accept without a state";
    model.check();
    fake.manualReplies[1]({Manual{std::nullopt, std::nullopt, false, ""}, std::nullopt});
    model.setShowing(true);
    model.accept();
    EXPECT_TRUE(fake.accepted.empty()) << "nothing to accept without a now digest";
    model.check();
    fake.manualReplies[2]({Manual{std::nullopt, std::string("n"), false, ""}, std::nullopt});
    fake.acceptWhy = "the manual changed since you looked at it";
    model.accept();
    EXPECT_EQ(model.problem(), fake.acceptWhy);
    // showing was set before the blocked accept and is still true after the refused one, so a
    // refusal leaves the view open next to its reason.
    EXPECT_TRUE(model.showing());
}

TEST(ManualModel, TheDemoFolderHasNoManualToAccept) {
    FakeVerbs fake;
    VelmorManualModel model(fake.verbs());
    int after = 0;
    model.afterCheck = [&] { ++after; };
    model.check();
    fake.manualReplies[0]({Manual{std::string("r"), std::string("mine"), false, "@@\n+a"}, std::nullopt});
    model.check();  // still on its way when the demo opens
    ASSERT_TRUE(model.changed());
    fake.demo = true;
    // This check sends no request; it clears the state at once and still runs afterCheck, taking
    // the count from 1 to 2.
    model.check();
    EXPECT_EQ(fake.manualReplies.size(), 2u) << "the demo's made-up manual is not asked about";
    EXPECT_FALSE(model.manual());
    EXPECT_FALSE(model.changed());
    EXPECT_EQ(after, 2) << "the chat hears there is no manual, so its card goes";
    fake.manualReplies[1]({Manual{std::string("r"), std::string("zazo"), false, "@@\n+z"}, std::nullopt});
    EXPECT_FALSE(model.manual()) << "a reply from before the demo opened is dropped";
    model.setShowing(true);
    model.accept();
    EXPECT_TRUE(fake.accepted.empty());
    fake.demo = false;
    model.check();
    fake.manualReplies[2]({Manual{std::string("r"), std::string("mine"), false, "@@\n+a"}, std::nullopt});
    EXPECT_TRUE(model.changed()) << "back in the person's folder, the change shows again";
}

TEST(OrdersModel, TheNewestListWinsAndActionsReload) {
    FakeVerbs fake;
    VelmorOrdersModel model(fake.verbs());
    model.reload();
    model.reload();
    // The last field is what change() passes on. It differs from the second one in both orders, so
    // sending the wrong field would fail the comparison with “ta”.
    VelmorVerbs::Order a{"A", "sa", false, false, "ta"};
    VelmorVerbs::Order b{"B", "sb", true, false, "tb"};
    fake.orderReplies[1]({std::vector<VelmorVerbs::Order>{a, b}, std::nullopt});
    fake.orderReplies[0]({std::vector<VelmorVerbs::Order>{}, std::nullopt});
    ASSERT_TRUE(model.orders());
    EXPECT_EQ(model.orders()->size(), 2u);
    model.change("use", a);
    EXPECT_EQ(fake.changes, (std::vector<std::pair<std::string, std::string>>{{"use", "ta"}}));
    ASSERT_EQ(fake.orderReplies.size(), 3u);
    // A failed reload drops the list that was there, so old orders are not offered for action
    // beside the error.
    fake.orderReplies[2]({std::nullopt, std::string("Refused: x")});
    EXPECT_FALSE(model.orders());
    EXPECT_EQ(model.problem(), "Refused: x");
}

TEST(SkillsModel, BringsInOnlyWhatWasShown) {
    FakeVerbs fake;
    VelmorSkillsModel model(fake.verbs());
    model.pasted = " \n\t";
    EXPECT_FALSE(model.canRead());
    model.read();
    EXPECT_TRUE(fake.imported.empty());
    model.pasted = "\nname: Brief\nShort.\n\n";
    model.read();
    EXPECT_EQ(fake.imported, std::vector<std::string>{"\nname: Brief\nShort.\n\n"})
        << "sent exactly as typed";
    EXPECT_EQ(model.problem(), "That skill could not be read.");
    // “s1” is the token that bring() sends back. It names the skill that was read, so the pasted
    // text is not sent a second time.
    fake.pendingAnswer = VelmorVerbs::PendingSkill{"Brief", "", "s1", "name: Brief\nShort.\n"};
    model.read();
    EXPECT_FALSE(model.problem());
    EXPECT_FALSE(model.canBring());
    model.bring();
    EXPECT_TRUE(fake.brought.empty()) << "unseen text is not brought in";
    model.didShow();
    fake.bringWhy = "Refused: busy";
    model.bring();
    EXPECT_EQ(model.problem(), fake.bringWhy);
    // A refusal keeps the pending skill, which still counts as shown, so the retry sends s1 again
    // without another didShow().
    EXPECT_TRUE(model.pending());
    fake.bringWhy.reset();
    model.bring();
    EXPECT_FALSE(model.pending());
    EXPECT_TRUE(model.pasted.empty());
    EXPECT_EQ(fake.brought, (std::vector<std::string>{"s1", "s1"}));
    ASSERT_EQ(fake.skillReplies.size(), 1u);
    fake.skillReplies[0]({std::vector<VelmorVerbs::Skill>{{"Brief", ""}}, std::nullopt});
    // bringWhy was reset above, so value_or falls back to the literal: neither the successful
    // bring nor the list reply clears the earlier refusal.
    EXPECT_EQ(model.problem(), fake.bringWhy.value_or("Refused: busy"))
        << "a good list leaves the old problem";
}

// Key and visit together decide: the second “orders” call is skipped, “skills” has its own turn,
// and rise() starts a new visit in which “orders” runs again. That gives 2 and 1.
TEST(SettingsVisit, RunsOncePerVisitPerKey) {
    VelmorSettingsVisit visit;
    int orders = 0, skills = 0;
    visit.once("orders", [&] { ++orders; });
    visit.once("orders", [&] { ++orders; });
    visit.once("skills", [&] { ++skills; });
    visit.rise();
    visit.once("orders", [&] { ++orders; });
    EXPECT_EQ(orders, 2);
    EXPECT_EQ(skills, 1);
}

}  // namespace
}  // namespace velmor
