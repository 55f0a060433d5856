/*
 * Takes the capture panel from its first show through a send, the end of the run, closing and
 * showing again. Typed words go from the words box into the model, and Send passes them through
 * the actions to a runner lambda that records the input and keeps the done callback. The run
 * therefore stays open until the test calls that callback, which separates what the panel shows
 * during a run from what it shows after.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <set>

#include "Velmor/core/FakeClock.h"
#include "Velmor/docs/VelmorCaptureModel.h"
#include "Velmor/docsview/VelmorCapturePanel.h"
#include "Velmor/docsview/VelmorWordsBox.h"
#include "Velmor/runner/VelmorRunHandle.h"

namespace velmor {
namespace {

TEST(CapturePanelGui, ActionPathSendsTheWordsAndOffersTheIdeasPage) {
    FakeClock clock;
    std::vector<std::string> inputs;
    std::vector<RunnerDoneCallback> ends;
    VelmorActions actions{VelmorActions::Deps{
        .run =
            [&](const std::vector<std::string>&, const std::string& input, RunnerLineCallback onLine,
                RunnerDoneCallback done, std::shared_ptr<VelmorRunHandle>) {
                inputs.push_back(input);
                onLine(R"({"text":"Saved in ideas/."})");
                ends.push_back(std::move(done));
                return true;
            },
        .clock = &clock,
        .log = [](const std::string&) {},
        .timeLimitSeconds = 600}};
    VelmorCaptureModel model{VelmorCaptureModel::Deps{.actions = &actions, .clock = &clock}};
    int shows = 0;
    int ideas = 0;
    VelmorCapturePanel panel(VelmorCapturePanel::Deps{.model = &model,
                                                      .actions = &actions,
                                                      .beforeShow = [&] { ++shows; },
                                                      .screenArea = [] { return QRect(0, 30, 1280, 770); },
                                                      .seeIdeas = [&] { ++ideas; }});
    panel.showPanel();
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(model.openCount(), 1);
    // The panel is centred across the screen area and sits 8 below its top: 1280 / 2 = 640, less
    // half the width of 520, gives x = 380, and 30 + 8 gives y = 38.
    EXPECT_EQ(panel.pos(), QPoint(640 - 260, 38));
    EXPECT_EQ(panel.size(), QSize(520, 230));
    EXPECT_EQ(panel.wordsBox()->editor()->placeholderText(),
              "The idea, as it comes. Saved exactly as written, in ideas/.");

    QTest::keyClicks(panel.wordsBox()->editor(), "Try a <i>smaller</i> island");
    EXPECT_EQ(model.text(), "Try a <i>smaller</i> island");
    QTest::mouseClick(panel.wordsBox()->sendButton(), Qt::LeftButton);
    ASSERT_EQ(inputs, std::vector<std::string>{"Try a <i>smaller</i> island"});
    EXPECT_EQ(panel.wordsBox()->words(), "");
    // The runner has already sent its "Saved" line here, but the run has not ended, so a line
    // alone must not bring up the button.
    EXPECT_FALSE(panel.seeIdeasButton()->isVisibleTo(&panel));
    ends.back()(VelmorRunnerEnding{});
    EXPECT_TRUE(panel.seeIdeasButton()->isVisibleTo(&panel));
    QTest::mouseClick(panel.seeIdeasButton(), Qt::LeftButton);
    EXPECT_EQ(ideas, 1);
    EXPECT_FALSE(panel.isVisible());

    // Closing keeps the words; the next show brings them back.
    panel.showPanel();
    QTest::keyClicks(panel.wordsBox()->editor(), "kept");
    QTest::keyClick(&panel, Qt::Key_Escape);
    panel.closePanel();
    panel.showPanel();
    EXPECT_EQ(panel.wordsBox()->words(), "kept");
    // One for each showPanel() call above; the two ways of closing add nothing.
    EXPECT_EQ(model.openCount(), 3);
    // File this changes the placeholder and the verb.
    QTest::mouseClick(panel.findChildren<QPushButton*>().at(1), Qt::LeftButton);
    EXPECT_EQ(model.kind(), VelmorActions::Verb::File);
}

}  // namespace
}  // namespace velmor
