/*
 * Checks the arithmetic that places and draws the island: its size per mode and view, the panel
 * around it, its outline, the pointer zones, the countdown bar and the drop. The functions take
 * all they need as arguments and keep nothing between calls, so the expected numbers can be worked
 * out by hand. Sizes feed one another: the panel limits the island, the island limits its content,
 * and the island's height limits the corner radius and the visible part of the drop.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Velmor/island/CountdownBarModel.h"
#include "Velmor/island/DropPlacement.h"
#include "Velmor/island/IslandGeometry.h"
#include "Velmor/island/IslandPointerRules.h"

namespace velmor {
namespace {

using namespace IslandGeometry;

TEST(IslandGeometry, SizeRuleForEveryModeAndView) {
    struct Case {
        IslandMode mode;
        IslandView view;
        double card;
        double w, h;
    } cases[] = {
        {IslandMode::Hidden, IslandView::Page, 120, 200, 32},
        {IslandMode::Compact, IslandView::Card, 120, 360, 32},
        {IslandMode::Expanded, IslandView::Home, 120, 640, 200},
        {IslandMode::Expanded, IslandView::Card, 40, 640, 120},
        {IslandMode::Expanded, IslandView::Card, 0, 640, 120},
        {IslandMode::Expanded, IslandView::Card, 212, 640, 264},
        {IslandMode::Expanded, IslandView::Card, 900, 640, 620},
        {IslandMode::Expanded, IslandView::Page, 120, 880, 620},
    };
    // With a 200 x 32 notch, compact adds 160 to the width and gives 360. An open card adds 52 to
    // its content, so 212 gives 264, held between 120 and 620: contents of 0 and 40 both give 120,
    // and 900 gives 620.
    for (const Case& c : cases) {
        EXPECT_EQ(islandSize(c.mode, c.view, 200, 32, c.card), QSizeF(c.w, c.h));
    }
    const QRectF compact = islandFrame(islandSize(IslandMode::Compact, IslandView::Home, 200, 32, 0));
    // Centred in a panel 880 wide: (880 - 360) / 2 = 260.
    EXPECT_EQ(compact, QRectF(260, 0, 360, 32));
    // The radius is cut to half the height, so 22 on a height of 32 becomes 16. A negative height
    // gives 0, not a negative radius.
    EXPECT_EQ(drawnRadius(22, 32), 16);
    EXPECT_EQ(drawnRadius(14, 200), 14);
    EXPECT_EQ(drawnRadius(22, -4), 0);
    // The reverse of the size rule: the smallest card, 120, less 52 leaves 68, and the tallest,
    // 620, leaves 568.
    EXPECT_EQ(contentHeight(IslandView::Card, 0), 68);
    EXPECT_EQ(contentHeight(IslandView::Card, 600), 568);
    EXPECT_EQ(cornerRadius(IslandMode::Expanded), 22);
    EXPECT_EQ(cornerRadius(IslandMode::Compact), 14);
}

// The panel hangs from the top of the screen's available area, at its usual size where that
// fits, cut to the area on a small logical screen; every view then fits inside the panel.
TEST(IslandGeometry, PanelFitsTheAvailableAreaBelowATopPanel) {
    struct Case {
        const char* what;
        QRect screen;
        QRect available;
        QRect panel;
    } cases[] = {
        {"free top edge", {0, 0, 1280, 800}, {0, 0, 1280, 800}, {200, 0, 880, 620}},
        {"free top, bottom panel", {0, 0, 1280, 800}, {0, 0, 1280, 760}, {200, 0, 880, 620}},
        {"24 px top strut", {0, 0, 1280, 800}, {0, 24, 1280, 776}, {200, 24, 880, 620}},
        {"32 px top strut", {0, 0, 1920, 1080}, {0, 32, 1920, 1048}, {520, 32, 880, 620}},
        {"48 px top strut", {0, 0, 1280, 720}, {0, 48, 1280, 672}, {200, 48, 880, 620}},
        {"640x360", {0, 0, 640, 360}, {0, 0, 640, 360}, {0, 0, 640, 360}},
        {"683x384", {0, 0, 683, 384}, {0, 0, 683, 384}, {0, 0, 683, 384}},
        {"683x384 under a 24 px strut", {0, 0, 683, 384}, {0, 24, 683, 360}, {0, 24, 683, 360}},
        {"960x540", {0, 0, 960, 540}, {0, 0, 960, 540}, {40, 0, 880, 540}},
        {"1280x720", {0, 0, 1280, 720}, {0, 0, 1280, 720}, {200, 0, 880, 620}},
        {"1280x720 under a 48 px strut", {0, 0, 1280, 720}, {0, 48, 1280, 672}, {200, 48, 880, 620}},
        {"960x540 with a left dock", {0, 0, 960, 540}, {100, 0, 860, 540}, {100, 0, 860, 540}},
        {"a second screen to the right", {1280, 0, 683, 384}, {1280, 30, 683, 354}, {1280, 30, 683, 354}},
        {"no available area", {0, 0, 1280, 800}, {}, {200, 0, 880, 620}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // On a free 1280 x 800 screen the panel starts at (1280 - 880) / 2 = 200. With a left dock
        // only 860 is available from x 100, so the panel takes that whole width.
        const QRect panel = panelRect(c.screen, c.available);
        EXPECT_EQ(panel, c.panel);
        // An empty area makes the panel fall back to the screen itself, and a panel cannot lie
        // inside an empty rectangle, so the checks below do not apply.
        if (!c.available.isValid()) continue;
        EXPECT_TRUE(c.available.contains(panel));
        const QSizeF room(panel.size());
        for (IslandView view : {IslandView::Home, IslandView::Card, IslandView::Page}) {
            const QSizeF island = islandSize(IslandMode::Expanded, view, 80, 24, 900, room);
            EXPECT_LE(island.width(), room.width());
            EXPECT_LE(island.height(), room.height());
            // 42 above the content and 10 below it are the 52 that the size rule adds. Even a card
            // that asks for 900 must leave room for both.
            EXPECT_LE(42 + contentHeight(view, 900, room.height()) + 10, room.height());
        }
        EXPECT_EQ(islandSize(IslandMode::Expanded, IslandView::Page, 80, 24, 0, room), room);
    }
    // Where the usual sizes fit they are kept.
    EXPECT_EQ(islandSize(IslandMode::Expanded, IslandView::Home, 80, 24, 0, QSizeF(640, 360)),
              QSizeF(640, 200));
    EXPECT_EQ(islandSize(IslandMode::Compact, IslandView::Home, 80, 24, 0, QSizeF(640, 360)),
              QSizeF(240, 24));
    // The page takes the whole height, 384 - 52 = 332, while the home view keeps its 200 and so
    // has 148.
    EXPECT_EQ(contentHeight(IslandView::Page, 0, 384), 332);
    EXPECT_EQ(contentHeight(IslandView::Home, 0, 384), 148);
}

// The window's shape is the outline itself: square at the top, circular bottom corners cut to half
// the height, nothing outside the island rectangle.
TEST(IslandGeometry, OutlineRegionRoundsOnlyTheBottomCorners) {
    struct Case {
        QRectF island;
        double corner;
        double drawn;
    } cases[] = {
        {QRectF(120, 0, 640, 200), 22, 22},
        {QRectF(400, 0, 80, 24), 14, 12},
        {QRectF(0, 0, 880, 620), 22, 22},
    };
    for (const Case& c : cases) {
        const QRegion region = outlineRegion(c.island, c.corner);
        EXPECT_EQ(region.boundingRect(), c.island.toAlignedRect());
        // Pixels are counted from 0 and the far edge lies outside, so the last column and row are
        // one less: an island from 120 to 760 ends at column 759.
        const int left = int(c.island.left());
        const int right = int(c.island.right()) - 1;
        const int bottom = int(c.island.bottom()) - 1;
        EXPECT_TRUE(region.contains(QPoint(left, 0)));
        EXPECT_TRUE(region.contains(QPoint(right, 0)));
        // The row just above the curve is still full width: for a height of 200 and a radius of 22
        // that is row 177.
        EXPECT_TRUE(region.contains(QPoint(left, int(c.island.bottom() - c.drawn) - 1)));
        EXPECT_FALSE(region.contains(QPoint(left, bottom)));
        EXPECT_FALSE(region.contains(QPoint(right, bottom)));
        // The bottom row starts where a circle of the drawn radius starts.
        const double inset = c.drawn - std::sqrt(c.drawn * c.drawn - (c.drawn - 0.5) * (c.drawn - 0.5));
        // The middle of the bottom row is half a pixel above the edge. For a radius of 22 the
        // inset is 22 - sqrt(484 - 462.25), about 17.3, so column 16 must be outside and column 19
        // inside; the pixel of slack on either side allows for rounding.
        EXPECT_FALSE(region.contains(QPoint(left + int(inset) - 1, bottom)));
        EXPECT_TRUE(region.contains(QPoint(left + int(std::ceil(inset)) + 1, bottom)));
    }
    EXPECT_TRUE(outlineRegion(QRectF(440, 0, 0, 0), 14).isEmpty());
}

TEST(IslandPointerRules, HitRectGrowsOnlyWithNotchOrExpanded) {
    const QRectF island(260, 0, 360, 32);
    // 5 to the left of the island: it counts as a hit when either flag widens the area, and not
    // when both are off.
    const QPointF beside(255, 10);
    EXPECT_TRUE(IslandPointerRules::hitRect(island, true, false).contains(beside));
    EXPECT_FALSE(IslandPointerRules::hitRect(island, false, false).contains(beside));
    EXPECT_TRUE(IslandPointerRules::hitRect(island, false, true).contains(beside));
}

TEST(IslandPointerRules, PollRateFollowsDistance) {
    const QRectF panel(520, 0, 880, 620);
    const QRectF island(780, 0, 360, 24);
    using IslandPointerRules::pollInterval;
    EXPECT_EQ(pollInterval({960, 920}, panel, island, false, false), 0);  // 300 below
    EXPECT_EQ(pollInterval({960, 720}, panel, island, false, false), IslandPointerRules::kSlowInterval);
    // Inside the panel, although 126 below the island, the rate is already fast. The two checks
    // after it show that either of the last two flags keeps it fast even 300 below the panel.
    EXPECT_EQ(pollInterval({960, 150}, panel, island, false, false), IslandPointerRules::kFastInterval);
    EXPECT_EQ(pollInterval({960, 920}, panel, island, true, false), IslandPointerRules::kFastInterval);
    EXPECT_EQ(pollInterval({960, 920}, panel, island, false, true), IslandPointerRules::kFastInterval);
}

TEST(IslandPointerRules, GlanceZoneChoosesPage) {
    IslandPointerRules::GlanceInput in;
    in.compact = true;
    in.islandWidth = 240;  // notch 80 + 160
    in.islandHeight = 24;
    in.storeHasSummary = true;
    in.storeNeeds = 2;
    // The right end of the island in panel coordinates: 320 + 240 = 560. The points below are
    // measured back from it: 60 in is x 500, 40 in is x 520.
    const double right = (880 - 240) * 0.5 + 240;
    in.pointInPanel = {right - 60, 12};
    using T = IslandPointerRules::GlanceTarget;
    EXPECT_EQ(IslandPointerRules::glanceHit(in), T::Needs);
    // The store's needs come first; once they are 0, a need on the board sends the same spot to
    // the sessions.
    in.storeNeeds = 0;
    in.boardNeeds = 1;
    EXPECT_EQ(IslandPointerRules::glanceHit(in), T::Sessions);
    // Nearer the right end a ring decision wins. Without one, this spot answers like the one
    // beside it instead of going dead.
    in.pointInPanel = {right - 40, 12};
    in.hasRingDecision = true;
    EXPECT_EQ(IslandPointerRules::glanceHit(in), T::Decisions);
    in.hasRingDecision = false;
    EXPECT_EQ(IslandPointerRules::glanceHit(in), T::Sessions);
    // x 440 is the middle of the island, outside the glance zone, so a click there stays an
    // ordinary click.
    in.pointInPanel = {right - 120, 12};
    EXPECT_EQ(IslandPointerRules::glanceHit(in), T::None);
    in.pointInPanel = {right - 60, 12};
    in.compact = false;
    EXPECT_EQ(IslandPointerRules::glanceHit(in), T::None);
    in.compact = true;
    in.storeHasSummary = false;
    in.boardNeeds = 0;
    EXPECT_EQ(IslandPointerRules::glanceHit(in), T::None);
}

TEST(CountdownBarModel, ShowsOnlyInTheLastWindow) {
    CountdownBarModel::Input in;
    in.expanded = true;
    in.onHome = true;
    in.now = 100;
    in.closeDelay = 15;
    in.closesAt = 115;
    // The bar appears for the last 60 % of the delay, 9 s out of 15, and shrinks from 160. With
    // 8.99 s left it is about 159.8, with 4.5 s left it is 80, and past the closing time it is 0.
    EXPECT_EQ(CountdownBarModel::wantedWidth(in), 0);  // 15 s left, window 9 s
    in.now = 106.01;
    EXPECT_NEAR(CountdownBarModel::wantedWidth(in), 160, 0.5);
    in.now = 110.5;
    EXPECT_NEAR(CountdownBarModel::wantedWidth(in), 80, 1e-9);
    in.now = 116;
    EXPECT_EQ(CountdownBarModel::wantedWidth(in), 0);
    // 60 % of 20 s would be 12 s, but the cap makes it 10 s, so 5 s left gives half the width.
    in.closeDelay = 20;  // window capped at 10 s
    in.closesAt = 120;
    in.now = 115;
    EXPECT_NEAR(CountdownBarModel::wantedWidth(in), 80, 1e-9);
    // The 0.3 s left would fall inside a window of 0.36 s, yet no bar is shown: a delay this short
    // gets none.
    in.closeDelay = 0.6;
    in.closesAt = 115.3;
    EXPECT_EQ(CountdownBarModel::wantedWidth(in), 0);
    in.closeDelay = 15;
    in.closesAt = 120;
    // 5 s left would show a bar if the island were not pinned.
    in.pinned = true;
    EXPECT_EQ(CountdownBarModel::wantedWidth(in), 0);
    // A small step down is animated; going to 0 or starting from 0 is a jump, so a new bar does
    // not grow into view.
    EXPECT_TRUE(CountdownBarModel::animates(160, 158.2));
    EXPECT_FALSE(CountdownBarModel::animates(160, 0));
    EXPECT_FALSE(CountdownBarModel::animates(0, 160));
}

TEST(DropPlacement, PlacesTheDropPerMode) {
    const auto hiddenNotch = DropPlacement::place(IslandMode::Hidden, true, 184, 32, false);
    EXPECT_EQ(hiddenNotch.opacity, 0);
    const auto hiddenPlain = DropPlacement::place(IslandMode::Hidden, false, 80, 24, false);
    // Half the width of 80. On a plain screen the drop stays visible while the island is hidden;
    // with a notch its opacity is 0.
    EXPECT_EQ(hiddenPlain.x, 40);
    EXPECT_EQ(hiddenPlain.size, 18);
    EXPECT_EQ(hiddenPlain.opacity, 1);
    EXPECT_EQ(DropPlacement::place(IslandMode::Compact, false, 240, 32, false).size, 20);
    // The size follows the height but does not go below 18: 32 gives 20, while 20 still gives 18.
    EXPECT_EQ(DropPlacement::place(IslandMode::Compact, false, 240, 20, false).size, 18);
    const auto open = DropPlacement::place(IslandMode::Expanded, false, 640, 200, false);
    EXPECT_EQ(open.x, 30);
    EXPECT_EQ(open.size, 24);
    EXPECT_EQ(DropPlacement::place(IslandMode::Expanded, false, 640, 200, true).opacity, 0);

    EXPECT_TRUE(DropPlacement::noticeUp(true, IslandView::Card, true, false, false));
    // A notice needs the card view, and either of the last two flags is enough to rule it out.
    EXPECT_FALSE(DropPlacement::noticeUp(true, IslandView::Card, true, true, false));
    EXPECT_FALSE(DropPlacement::noticeUp(true, IslandView::Card, true, false, true));
    EXPECT_FALSE(DropPlacement::noticeUp(true, IslandView::Home, true, false, false));
}

TEST(DropPlacement, TheDropIsCutToTheIslandWhileItIsLow) {
    // A petit island still opening is lower than the drop: the drop shows only within it.
    const auto low = DropPlacement::place(IslandMode::Compact, false, 240, 10, false);
    ASSERT_EQ(low.size, 18);
    // The part is given in the drop's own coordinates. A drop of 18 centred on a height of 10
    // starts at 5 - 9 = -4, so its top 4 rows are cut off and the next 10 show.
    EXPECT_EQ(DropPlacement::shownPart(low), QRectF(0, 4, 18, 10));
    const auto petit = DropPlacement::place(IslandMode::Compact, false, 240, 32, false);
    // At a height of 32 the drop of 20 runs from 6 to 26, wholly within the island, so nothing is
    // cut.
    EXPECT_EQ(DropPlacement::shownPart(petit), QRectF(0, 0, 20, 20));
    const auto open = DropPlacement::place(IslandMode::Expanded, false, 640, 200, false);
    EXPECT_EQ(DropPlacement::shownPart(open), QRectF(0, 0, 24, 24));
}

}  // namespace
}  // namespace velmor
