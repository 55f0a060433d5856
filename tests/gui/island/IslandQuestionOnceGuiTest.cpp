// One open question shows as one card on the panel, whatever the board re-publishes meanwhile, and
// the report the end-to-end test clicks by lists only what a person can click.

#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include <functional>

#include "Velmor/core/FakeClock.h"
#include "Velmor/island/IslandGeometryReport.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPanel.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/island/VelmorQuestionCard.h"
#include "tests/app/island/FakeIslandBoard.h"
#include "tests/app/island/QuietNeighbours.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// Label texts double as lookup keys: a test finds "Blue" by accessible name on the card and as
// "option:Blue" in the report, so renaming an option here breaks both lookups.
BoardQuestion colourQuestion(const std::string& session = "s1") {
    BoardQuestion q;
    q.sessionId = session;
    q.folder = "project";
    q.ask.questions = {{"Which colour do you like?", "", {{"Red", ""}, {"Blue", ""}}, false}};
    return q;
}

// Declaration order matters: the window's context is built from the five members above it, so they
// must exist before the window and outlive it.
struct QuestionOncePanel {
    FakeClock clock;
    VelmorIsland island;
    VelmorNotch notch{island};
    test::FakeIslandBoard board;
    IslandNeighbours neighbours{test::quietNeighbours()};
    IslandWindowController window{IslandContext{island, board, neighbours, clock, notch}, IslandDesktop{}};

    // Runs the island until its outline and views have settled (the animations run on real frames).
    void settle() {
        IslandGeometryReport report(window.panel(), island, "/nonexistent");
        // Thirty steps of 0.1 move the fake clock 3 seconds on. Events are drained before each
        // step, so the panel can react at intermediate moments instead of seeing one big jump.
        for (int i = 0; i < 30; ++i) {
            test::drainEvents();
            clock.advance(0.1);
        }
        // The frame timers stop once a frame finds nothing moving.
        EXPECT_TRUE(::velmor::test::waitFor(
            [&] { return nlohmann::json::parse(report.report())["settled"] == true; }, 5000));
    }
    // Visibility is asked relative to the panel, so the count does not depend on the panel itself
    // being shown, and a hidden leftover card is left out.
    std::vector<VelmorQuestionCard*> shownCards() {
        std::vector<VelmorQuestionCard*> out;
        for (auto* c : window.panel()->findChildren<VelmorQuestionCard*>()) {
            if (c->isVisibleTo(window.panel())) out.push_back(c);
        }
        return out;
    }
    // Builds a new report on each call, so the entries describe the panel as it is now. Duplicates
    // are kept, which lets a test notice a button that is listed twice.
    std::vector<nlohmann::json> listed(const std::string& name) {
        IslandGeometryReport report(window.panel(), island, "/nonexistent");
        std::vector<nlohmann::json> out;
        const auto all = nlohmann::json::parse(report.report());
        for (const auto& b : all["buttons"]) {
            if (b["name"] == name) out.push_back(b);
        }
        return out;
    }
    // Needs an exact match on the accessible name and gives null when no button has it, so callers
    // check before clicking.
    QAbstractButton* option(VelmorQuestionCard* card, const char* label) {
        for (auto* b : card->findChildren<QAbstractButton*>()) {
            if (b->accessibleName() == label) return b;
        }
        return nullptr;
    }
};

TEST(IslandQuestionOnce, RepublishingNeverLeavesASecondCard) {
    const std::vector<std::pair<const char*, std::function<void(test::FakeIslandBoard&)>>> republish = {
        {"same question again", [](test::FakeIslandBoard& b) { b.publish(); }},
        {"cleared and back in one turn",
         [](test::FakeIslandBoard& b) {
             // Both publishes run with no event processing between them in the test, so the gap
             // and the returning question reach the panel back to back.
             b.questionValue.reset();
             b.publish();
             b.questionValue = colourQuestion();
             b.publish();
         }},
        {"an approval over it, then gone",
         [](test::FakeIslandBoard& b) {
             b.setApproval("a1");
             b.clearApproval();
         }},
        {"a finished notice beside it",
         [](test::FakeIslandBoard& b) {
             b.finishedValue = BoardFinished{};
             b.publish();
         }},
        {"the question of another session",
         [](test::FakeIslandBoard& b) {
             // Same text and options under another session id: the first card has to give way to
             // the new one, not stay beside it.
             b.questionValue = colourQuestion("s2");
             b.publish();
         }},
    };
    for (const auto& [name, change] : republish) {
        QuestionOncePanel p;
        p.board.questionValue = colourQuestion();
        p.board.publish();
        p.settle();
        ASSERT_EQ(p.shownCards().size(), 1u) << name;
        p.clock.advance(1);  // past the click guard
        QAbstractButton* blue = p.option(p.shownCards().front(), "Blue");
        ASSERT_NE(blue, nullptr) << name;
        // The click comes before the change, so each case runs against a card the user has already
        // touched.
        blue->click();
        change(p.board);
        p.settle();
        // Exactly one is expected, so a lost card fails as well as a second one. The report is
        // counted too, because a stale view could still add its buttons there.
        EXPECT_EQ(p.shownCards().size(), 1u) << name;
        EXPECT_EQ(p.listed("sendButton").size(), 1u) << name;
        EXPECT_EQ(p.listed("option:Blue").size(), 1u) << name;
    }
}

TEST(IslandQuestionOnce, AViewOnItsWayOutIsNotListed) {
    QuestionOncePanel p;
    p.board.questionValue = colourQuestion();
    p.board.publish();
    p.settle();
    // Shows that the button was listed to begin with; otherwise the empty lists below would prove
    // nothing.
    ASSERT_EQ(p.listed("sendButton").size(), 1u);
    // The question goes: the card fades out with the folding island and takes no clicks.
    p.board.questionValue.reset();
    p.board.publish();
    // One pass of events and no settle(), which would move the fake clock 3 seconds on and check
    // the end state instead of the card on its way out.
    QApplication::processEvents();
    EXPECT_TRUE(p.listed("sendButton").empty());
    EXPECT_TRUE(p.listed("option:Blue").empty());
}

}  // namespace
}  // namespace velmor
