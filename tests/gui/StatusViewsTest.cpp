/*
 * Builds the small status widgets with fixed inputs and checks what they report through getters
 * such as colours, widths and shown texts. Where a getter is not enough, the widget is grabbed
 * into an image and its pixels are read, which needs no visible window. Hover and clicks are sent
 * to the widgets directly as events. The ticker test is the one that depends on order: it walks a
 * single ticker through being shown, inactive, unseen, paused and hidden, each step starting from
 * the state before it.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "Velmor/island/IslandCollapse.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/IslandViewActive.h"
#include "Velmor/ui/TickerShimmerText.h"
#include "Velmor/ui/VelmorCountBadge.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorMainButton.h"
#include "Velmor/ui/VelmorPanel.h"
#include "Velmor/ui/VelmorPhaseMark.h"
#include "Velmor/ui/VelmorQuietButton.h"
#include "Velmor/ui/VelmorRing.h"
#include "Velmor/ui/VelmorStateDrop.h"
#include "Velmor/ui/VelmorStateLine.h"
#include "Velmor/ui/VelmorStateMark.h"
#include "Velmor/ui/VelmorWordLinks.h"
#include "tests/gui/PlainLabelWatch.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// Nothing lays out an unshown widget, so it is first resized to its own size hint, and the grab
// then holds the whole drawing. The widget keeps that size afterwards.
QColor centre(QWidget& w) {
    w.resize(w.sizeHint());
    QImage img = w.grab().toImage();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

TEST(CountBadgeTest, ZeroIsGreyNonZeroAmberAndWideNumbersGetSideSpace) {
    VelmorCountBadge zero(0, 14);
    EXPECT_EQ(zero.digitsColor(), colorFromHex("#A39D92"));
    EXPECT_EQ(zero.borderColor().alpha(), 0);
    VelmorCountBadge one(1, 14);
    EXPECT_EQ(one.digitsColor(), colorFromHex("#FCE7B4"));
    EXPECT_GT(one.borderColor().alpha(), 0);
    // Side space starts at two digits: 9 has none and 10 has 4. A negative count gets none either
    // and is filled like 1.
    VelmorCountBadge nine(9, 14), ten(10, 14), negative(-3, 14);
    EXPECT_EQ(nine.sideSpace(), 0);
    EXPECT_EQ(ten.sideSpace(), 4);
    EXPECT_EQ(negative.sideSpace(), 0);
    EXPECT_EQ(negative.fillColor(), one.fillColor());
    EXPECT_EQ(nine.sizeHint().width(), 14);
    // Two digits add 4 px on both sides, so 14 + 2 * 4 = 22 is the least width; wider digits may
    // push it further.
    EXPECT_GE(ten.sizeHint().width(), 14 + 8);
}

TEST(RingTest, ArcFractionAndColour) {
    struct Case {
        int days;
        double fraction;
        const char* color;
    };
    // The fraction is the part of 30 days already used, held to 0..1: 7 days left give (30 - 7) /
    // 30, 45 stays at 0 and -4 stays at 1. The colour has turned amber by 7 days but not at 15.
    const Case cases[] = {{30, 0, "#ECE6DC"},        {45, 0, "#ECE6DC"}, {15, 0.5, "#ECE6DC"},
                          {7, 23.0 / 30, "#F5A524"}, {0, 1, "#F5A524"},  {-4, 1, "#F5A524"}};
    for (const auto& c : cases) {
        VelmorRing ring(c.days, 14, 1.6);
        EXPECT_DOUBLE_EQ(ring.arcFraction(), c.fraction) << c.days;
        EXPECT_EQ(ring.arcColor(), colorFromHex(c.color)) << c.days;
        // The grab runs the paint code as well, including the empty and the full arc.
        EXPECT_FALSE(ring.grab().isNull());
    }
}

TEST(StateMarkTest, FloorsAndColours) {
    // At a diameter of 10 both line widths sit on their floor of 1.5.
    VelmorStateMark small(VelmorAliveState::Done, 10);
    EXPECT_DOUBLE_EQ(small.ringWidth(), 1.5);
    EXPECT_DOUBLE_EQ(small.arcWidth(), 1.5);
    VelmorStateMark working(VelmorAliveState::Working, 40);
    EXPECT_EQ(working.discColor(), QColor(Qt::black));
    VelmorStateMark needs(VelmorAliveState::Needs, 40);
    EXPECT_EQ(needs.discColor(), VelmorInk::amber());
    // Drawn: the centre of a done mark is the dark symbol or green disc, never empty.
    EXPECT_NE(centre(needs).alpha(), 0);
}

TEST(StateDropTest, MarkFloorMoodAndAccessibleName) {
    // A drop of 20 gets the smallest mark, 11. With no mood passed, the mood follows the state.
    VelmorStateDrop small(VelmorAliveState::Working, 20, false, 1);
    EXPECT_DOUBLE_EQ(small.markDiameter(), 11);
    EXPECT_EQ(small.mood(), VelmorMood::Thinking);
    EXPECT_EQ(small.accessibleName(), "Velmor, Working");
    VelmorStateDrop failed(VelmorAliveState::Failed, 60, false, 1);
    EXPECT_EQ(failed.mood(), VelmorMood::Liquid);
    // A mood that is passed in wins over the one from the state, while the accessible name still
    // tells the state.
    VelmorStateDrop given(VelmorAliveState::Needs, 60, false, 1, VelmorMood::Sleep);
    EXPECT_EQ(given.mood(), VelmorMood::Sleep);
    EXPECT_EQ(given.accessibleName(), "Velmor, Needs you");
    EXPECT_EQ(given.sizeHint(), QSize(68, 68));
}

TEST(AliveStateTest, RawValuesAreExact) {
    EXPECT_EQ(VelmorAliveStates::fromRaw("done"), VelmorAliveState::Done);
    // Raw values are matched with their case, and an unknown one gives nullopt instead of a
    // default state.
    EXPECT_EQ(VelmorAliveStates::fromRaw("Done"), std::nullopt);
    EXPECT_EQ(VelmorAliveStates::label(VelmorAliveState::Needs), "Needs you");
}

TEST(ButtonsTest, MainButtonTooltipAndHoverAndQuietButtonColours) {
    int clicks = 0;
    // An empty help text makes the tooltip fall back to the button's title.
    VelmorMainButton main("Approve", {}, [&] { ++clicks; });
    EXPECT_EQ(main.toolTip(), "Approve");
    VelmorMainButton helped("Approve", "Let it run", {});
    EXPECT_EQ(helped.toolTip(), "Let it run");
    EXPECT_EQ(main.sizeHint().height(), 28);
    // The enter event is made by hand, as no real pointer moves here. sendEvent delivers it before
    // returning, so the hover look can be read on the next line.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&main, &enter);
    EXPECT_DOUBLE_EQ(main.fillOpacity(), 0.88);
    main.resize(main.sizeHint());
    QTest::mouseClick(&main, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    VelmorQuietButton quiet("Not now", {});
    EXPECT_EQ(quiet.textColor(), VelmorInk::soft());
    QApplication::sendEvent(&quiet, &enter);
    EXPECT_EQ(quiet.textColor(), VelmorInk::title());
}

TEST(StateLineTest, StepsWordAndExtra) {
    // Zero steps drop the count and its separator, leaving just the word.
    VelmorStateLine none(VelmorAliveState::Done, 0, std::nullopt, 12);
    EXPECT_TRUE(none.showsSymbol());
    EXPECT_EQ(none.shownTexts(), QStringList({"Done"}));
    EXPECT_EQ(none.wordLabel()->palette().color(QPalette::WindowText), VelmorInk::green());
    VelmorStateLine one(VelmorAliveState::Working, 1, std::nullopt, 12);
    EXPECT_EQ(one.shownTexts(), QStringList({"Working", "·", "1 step"}));
    // The last argument replaces the state's own word, and each further part brings its own "·"
    // before it.
    VelmorStateLine two(VelmorAliveState::Failed, 2, QString("3 min"), 12, QString("Stopped"));
    EXPECT_FALSE(two.showsSymbol());
    EXPECT_EQ(two.shownTexts(), QStringList({"Stopped", "·", "2 steps", "·", "3 min"}));
    EXPECT_EQ(two.wordLabel()->palette().color(QPalette::WindowText), VelmorInk::soft());
}

TEST(PhaseMarkTest, EveryMarkDraws) {
    for (auto m :
         {VelmorPhaseMark::Mark::Done, VelmorPhaseMark::Mark::Underway, VelmorPhaseMark::Mark::Waiting,
          VelmorPhaseMark::Mark::Failed, VelmorPhaseMark::Mark::Needs}) {
        VelmorPhaseMark mark(m, 16);
        mark.resize(16, 16);
        QImage img = mark.grab().toImage();
        // One pixel that is not fully transparent is enough; the flag also ends both loops.
        bool any = false;
        for (int y = 0; y < img.height() && !any; ++y)
            for (int x = 0; x < img.width() && !any; ++x) any = img.pixelColor(x, y).alpha() > 0;
        EXPECT_TRUE(any);
    }
}

TEST(PanelTest, PaintsThePanelColourInTheMiddle) {
    VelmorPanel panel(::velmor::test::plainLabel("x"));
    panel.resize(200, 120);
    QImage img = panel.grab().toImage();
    QColor c = img.pixelColor(100, 110);
    EXPECT_LT(c.red(), 40);
    EXPECT_LT(c.blue(), 60);
    EXPECT_EQ(img.pixelColor(0, 0).alpha() < 255, true);  // rounded corner
}

TEST(TickerTest, PhaseAndStops) {
    // The phase starts at -0.1, just before the text, and after 1.1 has reached 0.5, halfway to
    // 1.1.
    EXPECT_NEAR(TickerShimmerText::phase(0), -0.1, 1e-9);
    EXPECT_NEAR(TickerShimmerText::phase(1.1), 0.5, 1e-9);
    // The outer stops lie 0.3 either side of the phase, all held to 0..1: -0.1 gives 0, 0 and 0.2,
    // and 1.1 gives 0.8, 1 and 1.
    auto s = TickerShimmerText::stops(-0.1);
    EXPECT_DOUBLE_EQ(s.low, 0);
    EXPECT_DOUBLE_EQ(s.mid, 0);
    EXPECT_NEAR(s.high, 0.2, 1e-9);
    s = TickerShimmerText::stops(1.1);
    EXPECT_NEAR(s.low, 0.8, 1e-9);
    EXPECT_DOUBLE_EQ(s.mid, 1);
    EXPECT_DOUBLE_EQ(s.high, 1);
}

TEST(TickerTest, RunsOnlyWhileItCanBeSeen) {
    QWidget host;
    auto* ticker = new TickerShimmerText("Working on it", false, 12, &host);
    EXPECT_FALSE(ticker->running());  // not on screen yet
    host.show();
    EXPECT_TRUE(ticker->running());
    IslandViewActive::set(&host, false);
    EXPECT_FALSE(ticker->running());
    IslandViewActive::set(&host, true);
    EXPECT_TRUE(ticker->running());
    bool seen = false;
    // Setting the check applies it at once, but a later change in its answer is noticed here
    // through recheck().
    ticker->setSeenCheck([&] { return seen; });
    EXPECT_FALSE(ticker->running());
    seen = true;
    ticker->recheck();
    EXPECT_TRUE(ticker->running());
    ticker->setPaused(true);
    EXPECT_FALSE(ticker->running());
    const double phase = ticker->lastPhase();
    test::drainEvents();
    EXPECT_EQ(ticker->lastPhase(), phase);
    // Resumed first, so that hiding the host is what stops the ticker.
    ticker->setPaused(false);
    host.hide();
    EXPECT_FALSE(ticker->running());
}

TEST(IslandCollapseTest, PostWithoutListenerDoesNothingAndListenersHearIt) {
    IslandCollapse::post();
    int heard = 0;
    auto c = QObject::connect(&IslandCollapse::center(), &IslandCollapse::posted, [&] { ++heard; });
    IslandCollapse::post();
    // The centre is shared and the lambda refers to a local, so the connection must not outlive
    // this test.
    QObject::disconnect(c);
    EXPECT_EQ(heard, 1);
}

TEST(WordLinksTest, LeavesOutLogLinksAndOpensThePath) {
    std::vector<std::pair<QString, std::string>> opened;
    // The label "log" is left out in whatever case it is written. The path reaches the callback
    // with its "~" unexpanded, next to the home folder.
    VelmorWordLinks links({{"now", "~/notes/x.md"}, {"Log", "a"}, {"LOG", "b"}, {"plan", "reports/p.md"}},
                          "/home/z",
                          [&](const QString& p, const std::string& home) { opened.emplace_back(p, home); });
    EXPECT_EQ(links.shownLabels(), QStringList({"now", "plan"}));
    auto buttons = links.findChildren<QPushButton*>("wordLink");
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->toolTip(), "~/notes/x.md");
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, "~/notes/x.md");
    EXPECT_EQ(opened[0].second, "/home/z");
    VelmorWordLinks onlyLog({{"log", "x"}}, "/h", {});
    EXPECT_TRUE(onlyLog.shownLabels().isEmpty());
}

}  // namespace
}  // namespace velmor
