#include <gtest/gtest.h>

#include "Velmor/island/IslandViewMotion.h"

namespace velmor {
namespace {

constexpr auto Hidden = IslandMode::Hidden;
constexpr auto Compact = IslandMode::Compact;
constexpr auto Expanded = IslandMode::Expanded;
constexpr auto Home = IslandView::Home;
constexpr auto Card = IslandView::Card;
constexpr auto Page = IslandView::Page;

TEST(IslandViewMotion, OpeningFadesTheContentInLateAndFoldingFadesItOutQuickly) {
    IslandViewMotion m(Compact, Home);
    EXPECT_EQ(m.contentOpacity(0), 0);
    m.fade(Expanded, Home, Compact, true, false, 10);
    // Waits 0.14 s, then an ease-out over 0.18 s.
    EXPECT_EQ(m.viewOpacity(Home, 10), 0);
    EXPECT_EQ(m.viewOpacity(Home, 10.13), 0);
    const double mid = m.viewOpacity(Home, 10.23);
    EXPECT_GT(mid, 0.5);  // an ease-out is past halfway at half time
    EXPECT_LT(mid, 1);
    EXPECT_TRUE(m.running(10.31));
    EXPECT_EQ(m.viewOpacity(Home, 10.32), 1);
    EXPECT_EQ(m.viewScale(Home, 10.32), 1);
    EXPECT_FALSE(m.running(10.32));

    m.fade(Compact, Home, Expanded, true, false, 20);
    EXPECT_EQ(m.contentOpacity(20), 1);
    const double out = m.contentOpacity(20.05);
    EXPECT_GT(out, 0);
    EXPECT_LT(out, 0.5);
    EXPECT_EQ(m.viewOpacity(Home, 20.1), 0);
    EXPECT_EQ(m.headerOpacity(20.1), 0);
    EXPECT_FALSE(m.running(20.1));
}

TEST(IslandViewMotion, SwitchingViewsFadesAndStepsTheDepartingViewAndSpringsInTheArrivingOne) {
    IslandViewMotion m(Expanded, Home);
    EXPECT_EQ(m.viewScale(Card, 0), IslandViewMotion::kBackScale);
    m.fade(Expanded, Card, Expanded, true, false, 5);
    // The content fade view does not move between views.
    EXPECT_EQ(m.contentOpacity(5), 1);
    EXPECT_EQ(m.contentOpacity(5.08), 1);

    struct Moment {
        double t;
        double homeOpacity, homeScale, cardOpacity, cardScale;
    };
    // At the start, before the arriving spring begins, and once everything has settled.
    const Moment moments[] = {
        {0, 1, 1, 0, 0.97},
        {0.155, -1, -1, 0, 0.97},
        {0.16, 0, 0.97, 0, 0.97},
        {2, 0, 0.97, 1, 1},
    };
    for (const auto& at : moments) {
        SCOPED_TRACE(at.t);
        if (at.homeOpacity >= 0) {
            EXPECT_NEAR(m.viewOpacity(Home, 5 + at.t), at.homeOpacity, 1e-9);
            EXPECT_NEAR(m.viewScale(Home, 5 + at.t), at.homeScale, 1e-9);
        }
        EXPECT_NEAR(m.viewOpacity(Card, 5 + at.t), at.cardOpacity, 1e-9);
        EXPECT_NEAR(m.viewScale(Card, 5 + at.t), at.cardScale, 1e-9);
    }
    // Halfway: the departing view is partly faded and partly shrunk (ease-in: less than half).
    const double homeHalf = m.viewOpacity(Home, 5.08);
    EXPECT_GT(homeHalf, 0.5);
    EXPECT_LT(homeHalf, 1);
    EXPECT_GT(m.viewScale(Home, 5.08), 0.97);
    EXPECT_LT(m.viewScale(Home, 5.08), 1);
    // The arriving view is on its way a little after its start.
    EXPECT_GT(m.viewOpacity(Card, 5.3), 0.3);
    EXPECT_GT(m.viewScale(Card, 5.3), 0.97);
    EXPECT_TRUE(m.running(5.5));
    EXPECT_FALSE(m.running(5 + 0.16 + IslandMotion::spring(0.4, 0.8).duration));
    // The page fills the island and never steps.
    EXPECT_EQ(m.viewScale(Page, 5.08), 1);
    EXPECT_EQ(m.viewOpacity(Page, 5.08), 0);
}

TEST(IslandViewMotion, ReduceMotionFadesBrieflyWithoutDelayOrStep) {
    IslandViewMotion m(Expanded, Home);
    m.fade(Expanded, Card, Expanded, true, true, 0);
    EXPECT_EQ(m.viewScale(Home, 0), 1);
    EXPECT_EQ(m.viewScale(Card, 0), 1);
    const double arriving = m.viewOpacity(Card, 0.075);
    EXPECT_NEAR(arriving, 0.5, 1e-9);  // ease-in-out, no delay
    EXPECT_NEAR(m.viewOpacity(Home, 0.075), 0.5, 1e-9);
    EXPECT_FALSE(m.running(0.15));
    EXPECT_EQ(m.viewOpacity(Card, 0.15), 1);
    EXPECT_EQ(m.viewOpacity(Home, 0.15), 0);

    // Opening under reduced motion: the same short ease instead of the late one.
    IslandViewMotion open(Hidden, Home);
    open.fade(Expanded, Home, Hidden, true, true, 0);
    EXPECT_GT(open.contentOpacity(0.05), 0);
    EXPECT_FALSE(open.running(0.15));
}

TEST(IslandViewMotion, UnanimatedChangesJumpAndAnInterruptedFadeContinuesFromWhatIsShown) {
    IslandViewMotion m(Expanded, Home);
    m.fade(Expanded, Page, Expanded, false, false, 1);
    EXPECT_EQ(m.viewOpacity(Page, 1), 1);
    EXPECT_EQ(m.viewOpacity(Home, 1), 0);
    EXPECT_FALSE(m.running(1));

    // A view change while folded animates nothing: the content is already gone.
    IslandViewMotion folded(Compact, Page);
    folded.fade(Compact, Home, Compact, true, false, 0);
    EXPECT_FALSE(folded.running(0));

    m.fade(Expanded, Home, Expanded, true, false, 2);
    const double shown = m.viewOpacity(Page, 2.08);
    m.fade(Expanded, Page, Expanded, true, false, 2.08);
    EXPECT_NEAR(m.viewOpacity(Page, 2.08), shown, 1e-9);
    EXPECT_NEAR(m.viewOpacity(Page, 2.2), shown, 1e-9);  // the spring waits its 0.16 s from there
    EXPECT_EQ(m.viewOpacity(Page, 5), 1);
}

TEST(IslandViewMotion, HeaderStepsBackOverAFifthOfASecond) {
    IslandViewMotion m(Expanded, Card);
    m.setHeaderShown(false, true, 0);
    EXPECT_EQ(m.headerOpacity(0), 1);
    EXPECT_NEAR(m.headerOpacity(0.1), 0.5, 1e-9);
    EXPECT_EQ(m.headerOpacity(0.2), 0);
    EXPECT_FALSE(m.running(0.2));
    // Asking again for what is already asked restarts nothing.
    m.setHeaderShown(false, true, 0.3);
    EXPECT_FALSE(m.running(0.3));
    m.setHeaderShown(true, true, 1);
    EXPECT_TRUE(m.running(1.1));
    EXPECT_EQ(m.headerOpacity(1.2), 1);
}

}  // namespace
}  // namespace velmor
