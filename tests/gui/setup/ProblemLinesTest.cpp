// The problem lines outside the settings page: each line's button fixes it and the lines are drawn
// again a turn later; coming on screen asks the owner to look again first.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "Velmor/setupview/VelmorProblemLines.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorSetupButton.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using Line = SetupProblems::Line;
using Fix = SetupProblems::Fix;

TEST(ProblemLines, ButtonsFixAndTheLinesFollow) {
    std::vector<Line> open{{"The helper is missing.", "Install the Helper…", "Install…", Fix::InstallHelper},
                           {"Two questions are open.", "Answer Them…", "Answer…", Fix::AnswerQuestions}};
    std::vector<Fix> fixed;
    int appeared = 0;
    QWidget host;
    VelmorProblemLines::Deps s;
    s.lines = [&] { return open; };
    s.fix = [&](Fix f) {
        fixed.push_back(f);
        open.erase(open.begin());
    };
    s.appeared = [&] { ++appeared; };
    s.gapBelow = 12;
    auto* lines = new VelmorProblemLines(std::move(s), &host);
    host.show();
    EXPECT_EQ(appeared, 1);
    auto notices = [&] {
        std::vector<VelmorInkNotice*> shown;
        for (auto* n : lines->findChildren<VelmorInkNotice*>())
            if (n->isVisible()) shown.push_back(n);
        return shown;
    };
    VELMOR_WAIT_EQ(notices().size(), std::size_t(2), 5000);
    EXPECT_EQ(notices()[0]->button()->text(), "Install the Helper…");
    notices()[0]->button()->click();
    EXPECT_EQ(fixed, std::vector<Fix>{Fix::InstallHelper});
    VELMOR_WAIT_EQ(notices().size(), std::size_t(1), 5000);
    EXPECT_EQ(notices()[0]->button()->text(), "Answer Them…");

    // Nothing open: the lines take no room, and still notice when they come on screen again.
    open.clear();
    lines->refresh();
    VELMOR_WAIT_EQ(notices().size(), std::size_t(0), 5000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(lines->sizeHint().height(), 0);
    host.hide();
    host.show();
    EXPECT_EQ(appeared, 2);
}

TEST(ProblemLines, CompactShowsTheFirstWithItsShortTitle) {
    VelmorProblemLines::Deps s;
    s.lines = [] {
        return std::vector<Line>{
            {"The helper is missing.", "Install the Helper…", "Install…", Fix::InstallHelper},
            {"Two questions are open.", "Answer Them…", "Answer…", Fix::AnswerQuestions}};
    };
    s.compact = true;
    VelmorProblemLines lines(std::move(s));
    lines.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto shown = lines.findChildren<VelmorInkNotice*>();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->button()->text(), "Install…");
}

}  // namespace
}  // namespace velmor
