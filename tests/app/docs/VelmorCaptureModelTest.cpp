/*
 * Checks the box for jotting something down, which sends its words one of two ways. If the server
 * takes the needed word they are saved through a capture callback, and the box empties only once
 * the save succeeds. Otherwise they become a run of VelmorActions, and the box empties at the
 * start and gets its words back if the run fails. The tests hold the callbacks of both ways and so
 * choose when each ends.
 */
#include "Velmor/docs/VelmorCaptureModel.h"

#include <gtest/gtest.h>

#include <set>

#include "Velmor/core/FakeClock.h"
#include "Velmor/runner/VelmorRunHandle.h"

namespace velmor {
namespace {

using VelmorCaptureModelVerb = VelmorActions::Verb;

// The model points to actions and the clock, and actions points to the clock, so the order of
// members is also the order in which they must be built.
struct Capture {
    FakeClock clock;
    // What the server is said to take. Removing a word is how a test moves the model from saving
    // to running an action.
    std::set<std::string> served{"record", "orders", "file"};
    std::vector<std::vector<std::string>> runs;
    std::vector<RunnerDoneCallback> ends;
    std::vector<std::pair<std::string, std::string>> captured;
    // Keeps the callback of the latest save, so that a test can look at the model while it is
    // saving.
    std::function<void(VelmorCaptureModel::Saved)> pending;
    std::vector<std::string> copied;
    VelmorActions actions{VelmorActions::Deps{
        .run =
            [this](const std::vector<std::string>& args, const std::string&, RunnerLineCallback,
                   RunnerDoneCallback done, std::shared_ptr<VelmorRunHandle>) {
                runs.push_back(args);
                ends.push_back(std::move(done));
                return true;
            },
        .clock = &clock,
        .log = [](const std::string&) {},
        .timeLimitSeconds = 600}};
    VelmorCaptureModel model{
        VelmorCaptureModel::Deps{.actions = &actions,
                                 .takes = [this](const std::string& w) { return served.count(w) > 0; },
                                 .capture =
                                     [this](const std::string& text, const std::string& hint,
                                            std::function<void(VelmorCaptureModel::Saved)> done) {
                                         captured.emplace_back(text, hint);
                                         pending = std::move(done);
                                     },
                                 .copy = [this](const std::string& t) { copied.push_back(t); },
                                 .clock = &clock}};
};

TEST(VelmorCaptureModel, CapturePathSavesThenClosesOnce) {
    Capture c;
    int closed = 0;
    c.model.onSaved = [&] { ++closed; };
    c.model.setText("  \n ");
    EXPECT_FALSE(c.model.send());
    EXPECT_FALSE(c.model.saving());
    c.model.setKind(VelmorCaptureModelVerb::File);
    c.model.setText("buy milk\n");
    ASSERT_TRUE(c.model.send());
    EXPECT_EQ(c.captured, (std::vector<std::pair<std::string, std::string>>{{"buy milk\n", "file"}}));
    EXPECT_TRUE(c.model.saving());
    EXPECT_FALSE(c.model.send());  // one save at a time
    // A failed save leaves the words in the box, so sending again needs no retyping; the new
    // attempt then clears the old failure.
    c.pending({false, "The helper is not installed."});
    EXPECT_EQ(c.model.failure(), "The helper is not installed.");
    EXPECT_EQ(c.model.text(), "buy milk\n");
    ASSERT_TRUE(c.model.send());
    EXPECT_EQ(c.model.failure(), std::nullopt);
    c.pending({true, "Saved to inbox"});
    EXPECT_EQ(c.model.savedLine(), "Saved to inbox");
    EXPECT_EQ(c.model.text(), "");
    // The saved line is still up at 1.1 seconds and gone at 1.3, and onSaved is called when it
    // goes, not when the save succeeds.
    c.clock.advance(1.1);
    EXPECT_EQ(closed, 0);
    c.clock.advance(0.2);
    EXPECT_EQ(c.model.savedLine(), std::nullopt);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(c.runs.empty());
}

TEST(VelmorCaptureModel, ActionPathGivesWordsBackWhenTheRunFails) {
    Capture c;
    // An idea, the kind set from the start, needs "orders"; without it the words go to a run even
    // though "file" is still served.
    c.served.erase("orders");
    EXPECT_FALSE(c.model.send());  // blank: refused, the record says why
    EXPECT_EQ(c.actions.run("capture")->line, "Needs your words.");
    c.model.setText("an idea");
    ASSERT_TRUE(c.model.send());
    EXPECT_EQ(c.runs.back(), (std::vector<std::string>{"skill", "idea", "--words"}));
    EXPECT_EQ(c.model.text(), "");
    VelmorRunnerEnding failed;
    failed.status = 1;
    c.ends.back()(failed);
    // The words return because the box was still empty when the run failed. In the next round it
    // holds "newer", which they must not overwrite.
    EXPECT_EQ(c.model.text(), "an idea");

    // Typed again meanwhile: the new words stay.
    ASSERT_TRUE(c.model.send());
    c.model.setText("newer");
    c.ends.back()(failed);
    EXPECT_EQ(c.model.text(), "newer");
    EXPECT_TRUE(c.captured.empty());
}

TEST(VelmorCaptureModel, OpeningClearsOnlyAnOldOutcomeBesideAnEmptyBox) {
    Capture c;
    c.served.clear();
    c.model.setText("x");
    ASSERT_TRUE(c.model.send());
    c.model.opened();
    EXPECT_TRUE(c.actions.run("capture"));  // working: kept
    VelmorRunnerEnding ok;
    c.ends.back()(ok);
    c.model.setText("words");
    c.model.opened();
    // Opening clears the record only if two things hold: the run is over and the box is empty. The
    // steps above fail one of them each.
    EXPECT_TRUE(c.actions.run("capture"));  // words in the box: kept
    c.model.setText("");
    c.model.opened();
    EXPECT_FALSE(c.actions.run("capture"));
    // Openings that cleared nothing are counted too.
    EXPECT_EQ(c.model.openCount(), 3);
    c.model.setText("copy me");
    c.model.copyWords();
    EXPECT_EQ(c.copied, std::vector<std::string>{"copy me"});
}

}  // namespace
}  // namespace velmor
