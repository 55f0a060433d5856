// A card's runner answer that lands after the person switched to another folder: it belongs to the
// card's own folder, is kept there, and never lands in the folder shown meanwhile. A card whose
// answer is still on its way shows as busy again on the way back, so it is not run twice.
#include <gtest/gtest.h>

#include "tests/app/chat/ChatFixture.h"

namespace velmor {
namespace {

using N = VelmorNote;
using test::FakeRunner;

// One row per kind of card that calls the runner. Both tests run each row through the same steps,
// so a new kind needs only a new row in cardActs.
struct CardAct {
    const char* name;
    nlohmann::json card;
    std::function<void(VelmorThread&, const std::string&)> start;
    VelmorVerbs::Answer answer;
    // busy and done read the kind with std::get, which throws if the note holds another kind, so a
    // row's predicates must match the card it adds.
    std::function<bool(const N::Kind&)> busy;
    std::function<bool(const N::Kind&)> done;
    // Two for the plan, because its answer carries a card of its own that joins the list beside
    // the one acted on; one for the others.
    std::size_t notesAfter;  // the card's folder, once the answer is in
};

std::vector<CardAct> cardActs() {
    return {
        {"keep an order",
         {{"card", "order"}, {"token", "o1"}, {"text", "Be brief"}},
         [](VelmorThread& t, const std::string& id) { t.keepOrder(id); },
         FakeRunner::ok({{"kept", true}}),
         [](const N::Kind& k) { return std::get<N::Order>(k).state.c == N::OrderState::Keeping; },
         [](const N::Kind& k) { return std::get<N::Order>(k).state.c == N::OrderState::Kept; },
         1},
        {"set a reminder from its card",
         {{"card", "reminder"}, {"token", "r1"}, {"text", "Tea"}},
         [](VelmorThread& t, const std::string& id) { t.setReminderCard(id); },
         FakeRunner::ok({{"added", 7}, {"name", "tea-job"}, {"when", "at 4"}}),
         [](const N::Kind& k) { return std::get<N::ReminderCard>(k).state.c == N::CardState::Setting; },
         [](const N::Kind& k) {
             // The name is checked along with the state, which shows that the answer's content
             // reached the card and not just its success.
             const auto& s = std::get<N::ReminderCard>(k).state;
             return s.c == N::CardState::Set && s.name == "tea-job";
         },
         1},
        {"make a plan, with the card it gets back",
         {{"card", "make-plan"}, {"token", "p1"}, {"project", "garden"}},
         [](VelmorThread& t, const std::string& id) { t.actProject(id, false); },
         FakeRunner::ok({{"card", {{"card", "plan-existing"}, {"line", "A plan exists."}}}}),
         [](const N::Kind& k) { return std::get<N::Project>(k).state.c == N::ProjectState::Working; },
         [](const N::Kind& k) { return std::get<N::Project>(k).state.c == N::ProjectState::Done; },
         2},
    };
}

class FolderSwitch : public ::testing::Test, protected test::ChatFixture {
protected:
    // Copied before a test changes top, so show(a) can find the way back to the fixture's first
    // folder.
    const std::optional<std::string> a = top;
    const std::optional<std::string> b = dir.path() + "/other";

    void SetUp() override { thread->appear(); }
    void show(const std::optional<std::string>& folder) {
        top = folder;
        thread->appear();
    }
    // The pointer goes into the thread's own list, so look the note up again after any step that
    // may change it.
    const N* noteOf(const std::string& id) const {
        for (const auto& n : thread->notes()) {
            if (n.id == id) return &n;
        }
        return nullptr;
    }
    // What a relaunch reads for `folder`.
    std::vector<N> kept(const std::optional<std::string>& folder) {
        // Saves are written in the background, so without the flush the second store could read an
        // older file.
        cards->flush();
        VelmorThreadCards fresh(dir.path() + "/support");
        return fresh.load(folder, "2026-01-01");
    }
    std::string startInA(const CardAct& act) {
        // A card without an anchor is not kept by the store, and "m-1" names no day, so the cutoff
        // date in kept cannot drop it.
        thread->addCard(act.card, nlohmann::json::object(), std::string("m-1"));
        const auto id = thread->notes().back().id;
        act.start(*thread, id);
        // Exactly one held call means index 0 in answerHeld is this card's, provided the caller
        // cleared the list first.
        EXPECT_EQ(runner.held.size(), 1u);
        return id;
    }
};

TEST_F(FolderSwitch, AnAnswerLandingWhileAnotherFolderShowsIsKeptWithItsOwnCard) {
    for (const auto& act : cardActs()) {
        SCOPED_TRACE(act.name);
        show(a);
        // Walks a copy because dismiss changes the list. Cards left by the previous row would
        // otherwise spoil the counts below.
        for (const auto& n : std::vector<N>(thread->notes())) thread->dismiss(n.id);
        runner.held.clear();
        const auto id = startInA(act);
        show(b);
        // Folder B gets a card of its own, so the check on its saved cards further down also shows
        // that saving A's answer did not overwrite them.
        thread->addCard({{"card", "order"}, {"token", "b1"}, {"text", "B's own"}}, nlohmann::json::object(),
                        std::string("m-9"));
        runner.answerHeld(0, act.answer);
        ASSERT_EQ(thread->notes().size(), 1u) << "the answer reached the folder shown";
        show(a);
        ASSERT_EQ(thread->notes().size(), act.notesAfter);
        ASSERT_NE(noteOf(id), nullptr);
        EXPECT_TRUE(act.done(noteOf(id)->kind));
        const auto afterRelaunch = kept(a);
        ASSERT_EQ(afterRelaunch.size(), act.notesAfter);
        // The card acted on comes first; a card brought by the answer follows it.
        EXPECT_TRUE(act.done(afterRelaunch.front().kind));
        ASSERT_EQ(kept(b).size(), 1u);
        // Leaves B empty for the next row, which again expects to find exactly one card there.
        show(b);
        for (const auto& n : std::vector<N>(thread->notes())) thread->dismiss(n.id);
    }
}

TEST_F(FolderSwitch, ACardStillBusyShowsBusyOnTheWayBackAndIsNotRunAgain) {
    for (const auto& act : cardActs()) {
        SCOPED_TRACE(act.name);
        show(a);
        for (const auto& n : std::vector<N>(thread->notes())) thread->dismiss(n.id);
        runner.held.clear();
        const auto id = startInA(act);
        show(b);
        // The store alone would bring a Keeping order back as Asking and a Setting reminder card
        // back as fresh, so the busy state seen below has to come from the call still on its way.
        show(a);
        ASSERT_NE(noteOf(id), nullptr);
        EXPECT_TRUE(act.busy(noteOf(id)->kind));
        // A second start on the busy card must do nothing; if it reached the runner, two calls
        // would be held.
        act.start(*thread, id);
        EXPECT_EQ(runner.held.size(), 1u) << "the busy card ran again";
        runner.answerHeld(0, act.answer);
        EXPECT_EQ(thread->notes().size(), act.notesAfter);
        EXPECT_TRUE(act.done(noteOf(id)->kind));
        // The answer must also reach the saved copy, or a relaunch would offer the finished card
        // as an open question again.
        EXPECT_TRUE(act.done(kept(a).front().kind));
    }
}

}  // namespace
}  // namespace velmor
