// Offscreen pictures of the island in each state, held against kept silhouettes and against the
// size rule: the black shape's size, its bottom corners and a few colours that must be there. The
// silhouettes are regenerated with VELMOR_UPDATE_ISLAND_GOLDEN=1 after a deliberate change.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Velmor/core/FakeClock.h"
#include "Velmor/island/IslandGeometry.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPalette.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/island/VelmorNoticeCard.h"
#include "VelmorBuildPaths.h"
#include "platform/pointer/FakePointerMonitor.h"
#include "platform/sleep/FakeSleepWatch.h"
#include "tests/app/island/FakeIslandBoard.h"
#include "tests/app/island/QuietNeighbours.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

const QString kGoldenDir = QStringLiteral(VELMOR_SOURCE_DIR) + "/tests/gui/island/golden";

struct IslandGoldenGuiRig {
    FakeClock clock;
    VelmorIsland island;
    VelmorNotch notch{island};
    test::FakeIslandBoard board;
    IslandNeighbours neighbours{
        test::quietNeighbours([&](IslandNeighbours::Deps& n) { n.reduceMotion = [] { return false; }; })};
    FakePointerMonitor* pointer = new FakePointerMonitor;
    FakeSleepWatch* sleep = new FakeSleepWatch;
    IslandWindowController window{IslandContext{island, board, neighbours, clock, notch},
                                  IslandDesktop{.pointer = std::unique_ptr<PointerMonitor>(pointer),
                                                .sleep = std::unique_ptr<SleepWatch>(sleep),
                                                .crossings = {}},
                                  {},
                                  [](const std::string&) {}};

    // Runs every motion to its end on the fake clock and lets the frame timers draw it: the panel's
    // and each notice card's stop once a frame found nothing moving.
    QImage settledPicture() {
        const auto still = [&] {
            const auto cards = window.panel()->findChildren<VelmorNoticeCard*>();
            return !window.panel()->animating() &&
                   std::none_of(cards.begin(), cards.end(),
                                [](const VelmorNoticeCard* c) { return c->moving(); });
        };
        for (int i = 0; i < 4; ++i) {
            test::drainEvents();
            clock.advance(1);
            EXPECT_TRUE(::velmor::test::waitFor(still, 5000));
        }
        return window.panel()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
};

// The black shape: every pixel the panel covers (the rest of the window is transparent).
QImage silhouette(const QImage& picture) {
    QImage out(picture.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < picture.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        uchar* o = out.scanLine(y);
        for (int x = 0; x < picture.width(); ++x) o[x] = qAlpha(in[x]) >= 128 ? 0 : 255;
    }
    return out;
}

struct Measured {
    QRect bounds;
    // How far in from the shape's side the bottom row starts, and the rows from the bottom whose
    // left edge is inset at all.
    int bottomInset = 0;
    int curvedRows = 0;
};

Measured measure(const QImage& shape) {
    Measured m;
    for (int y = 0; y < shape.height(); ++y) {
        for (int x = 0; x < shape.width(); ++x) {
            if (shape.constScanLine(y)[x] == 0) m.bounds |= QRect(x, y, 1, 1);
        }
    }
    if (m.bounds.isEmpty()) return m;
    auto leftEdge = [&](int y) {
        for (int x = m.bounds.left(); x <= m.bounds.right(); ++x) {
            if (shape.constScanLine(y)[x] == 0) return x;
        }
        return m.bounds.right() + 1;
    };
    m.bottomInset = leftEdge(m.bounds.bottom()) - m.bounds.left();
    for (int y = m.bounds.bottom(); y >= m.bounds.top() && leftEdge(y) > m.bounds.left(); --y) ++m.curvedRows;
    return m;
}

// The bottom row of a circular corner of radius r starts r - sqrt(r² - (r - 0.5)²) in.
double expectedBottomInset(double r) {
    return r - std::sqrt(std::max(0.0, r * r - (r - 0.5) * (r - 0.5)));
}

// Share of pixels where two silhouettes differ.
double difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 1;
    long differ = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) differ += (a.constScanLine(y)[x] != b.constScanLine(y)[x]);
    }
    return double(differ) / (a.width() * a.height());
}

bool hasColourIn(const QImage& picture, const QRect& area, const QColor& colour, int tolerance = 24) {
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (c.alpha() > 200 && std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                return true;
        }
    }
    return false;
}

// Holds a state's picture against its kept silhouette, the size rule and its corner radius. The
// window's shape must cover exactly the drawn outline: without a compositor everything it covers
// shows, drawn or not.
void checkShape(const IslandGoldenGuiRig& rig, const QImage& picture, const char* state, QSizeF size,
                double corner) {
    const QImage shape = silhouette(picture);
    const Measured m = measure(shape);
    SCOPED_TRACE(state);
    QImage windowShape(shape.size(), QImage::Format_Grayscale8);
    windowShape.fill(255);
    for (const QRect& covered : rig.window.panel()->mask()) {
        const QRect r = covered.intersected(windowShape.rect());
        for (int y = r.top(); y <= r.bottom(); ++y) memset(windowShape.scanLine(y) + r.left(), 0, r.width());
    }
    EXPECT_LT(difference(shape, windowShape), 0.001);
    EXPECT_EQ(m.bounds.size(), size.toSize());
    EXPECT_EQ(m.bounds.top(), 0);  // hung from the top edge
    EXPECT_NEAR(m.bounds.center().x() + 0.5, 440, 1);
    const double r = std::min(corner, size.height() / 2);
    EXPECT_NEAR(m.bottomInset, expectedBottomInset(r), 1.5);
    EXPECT_NEAR(m.curvedRows, r - std::sqrt(r) + 1, 2.5);

    const QString path = kGoldenDir + "/" + state + ".png";
    if (std::getenv("VELMOR_UPDATE_ISLAND_GOLDEN")) {
        QDir().mkpath(kGoldenDir);
        ASSERT_TRUE(shape.save(path));
        return;
    }
    QImage golden(path);
    ASSERT_FALSE(golden.isNull()) << "no kept silhouette at " << path.toStdString();
    golden = golden.convertToFormat(QImage::Format_Grayscale8);
    // Antialiased edges may fall either side of the threshold; anything more is a changed shape.
    const Measured kept = measure(golden);
    if (kept.bounds == m.bounds) {
        EXPECT_LT(difference(shape, golden), 0.001);
    } else {
        // A card's height follows its text, so other fonts give another height: then the top edge
        // and the bottom with its corners are compared, each against its own bottom.
        ASSERT_EQ(kept.bounds.width(), m.bounds.width());
        const int band = std::min({40, m.bounds.height(), kept.bounds.height()});
        EXPECT_LT(difference(shape.copy(0, 0, shape.width(), band), golden.copy(0, 0, golden.width(), band)),
                  0.001);
        EXPECT_LT(difference(shape.copy(0, m.bounds.bottom() + 1 - band, shape.width(), band + 2),
                             golden.copy(0, kept.bounds.bottom() + 1 - band, golden.width(), band + 2)),
                  0.001);
    }
}

TEST(IslandGolden, IdleAndPetit) {
    IslandGoldenGuiRig rig;
    const double nw = rig.island.notchWidth();
    const double nh = rig.island.notchHeight();
    checkShape(rig, rig.settledPicture(), "idle", {nw, nh}, 14);
    rig.island.setMode(IslandMode::Compact);
    const QImage petit = rig.settledPicture();
    checkShape(rig, petit, "petit", {nw + 160, nh}, 14);
    // The drop sits in the left ear, light on black.
    EXPECT_TRUE(hasColourIn(petit, QRect(440 - (nw + 160) / 2 + 30, 0, 20, int(nh)), QColor("#F4EFE6")));
}

TEST(IslandGolden, Home) {
    IslandGoldenGuiRig rig;
    rig.board.hasHeard = true;
    rig.board.sessions = {{"1", "api", SessionStatus::Working, "", {}, {}, false}};
    rig.window.controller().fsm().click();
    ASSERT_EQ(rig.island.mode(), IslandMode::Expanded);
    const QImage home = rig.settledPicture();
    checkShape(rig, home, "home", {640, 200}, 22);
    // The current tab's symbol is light, the open lock dim, the working dot blue.
    EXPECT_TRUE(hasColourIn(home, QRect(120 + 48, 8, 30, 34), QColor("#F4EFE6"), 12));
    EXPECT_TRUE(hasColourIn(home, QRect(760 - 16 - 20 - 14 - 20, 8, 20, 34), QColor("#A39D92"), 12));
    EXPECT_TRUE(hasColourIn(home, QRect(120, 42, 640, 100), QColor("#5AA6FF"), 12));
    rig.island.setPinned(true);
    const QImage pinned = rig.settledPicture();
    EXPECT_TRUE(hasColourIn(pinned, QRect(760 - 16 - 20 - 14 - 20, 8, 20, 34), QColor("#F5A524"), 12));
}

TEST(IslandGolden, ApprovalQuestionAndFinished) {
    IslandGoldenGuiRig rig;
    rig.board.setApproval("req-1");
    const QImage approval = rig.settledPicture();
    ASSERT_EQ(rig.island.view(), IslandView::Card);
    checkShape(rig, approval, "approval", {640, IslandGeometry::cardIslandHeight(rig.island.cardHeight())},
               22);
    EXPECT_TRUE(hasColourIn(approval, QRect(440, 42, 320, 200), IslandPalette::cardAmber(), 8));  // Allow
    rig.board.clearApproval();

    BoardQuestion q;
    q.folder = "proj";
    q.ask.questions = {{"Which database?", "", {{"SQLite", "small"}, {"Postgres", ""}}, false}};
    rig.board.questionValue = q;
    rig.board.needs = 1;
    rig.board.publish();
    const QImage question = rig.settledPicture();
    checkShape(rig, question, "question", {640, IslandGeometry::cardIslandHeight(rig.island.cardHeight())},
               22);
    rig.board.questionValue.reset();
    rig.board.needs = 0;

    rig.board.session =
        IslandNoticeSession{"api", "Ran make", std::string("1 file changed"), {}, 1, 10.0, 40.0};
    rig.board.finishedValue =
        BoardFinished{"s1", "api", {}, std::string("All 42 tests pass."), false, test::kAheadOfTheWall};
    rig.board.publish();
    const QImage finished = rig.settledPicture();
    ASSERT_EQ(rig.island.view(), IslandView::Card);
    checkShape(rig, finished, "finished", {640, IslandGeometry::cardIslandHeight(rig.island.cardHeight())},
               22);
    // The check mark in the drop's corner and before "Done" is green; the glow is green too and
    // fades before the island's rounded bottom rather than ending in a straight line.
    const int cardTop = 42 + 6;
    EXPECT_TRUE(hasColourIn(finished, QRect(130 + 14, cardTop, 100, 80), IslandPalette::inkGreen(), 16));
    const int bottom = int(rig.window.panel()->targetIsland().bottom());
    const QColor nearBottom = finished.pixelColor(440, bottom - 3);
    EXPECT_GT(nearBottom.green(), nearBottom.red() + 4);
}

// Opening springs the outline out of the petit shape: the first frame shows the petit island, not
// an empty box of the full size, and the window's shape follows the outline on its way.
TEST(IslandGolden, OpeningGrowsFromTheClosedShape) {
    IslandGoldenGuiRig rig;
    rig.island.setMode(IslandMode::Compact);
    rig.settledPicture();
    IslandPanel* panel = rig.window.panel();
    const QSizeF petit = panel->visibleIsland().size();
    rig.window.controller().fsm().click();
    ASSERT_EQ(rig.island.mode(), IslandMode::Expanded);
    EXPECT_EQ(panel->visibleIsland().size(), petit);
    EXPECT_EQ(panel->targetIsland().size(), QSizeF(640, 200));
    rig.clock.advance(0.08);
    // The frame timer draws the advanced clock's frame.
    EXPECT_TRUE(::velmor::test::waitFor(
        [&] { return panel->mask().boundingRect().height() > petit.height() + 2; }, 5000));
    const QRectF halfway = panel->visibleIsland();
    EXPECT_GT(halfway.height(), petit.height());
    EXPECT_LT(halfway.height(), 200);
    EXPECT_LE(std::abs(panel->mask().boundingRect().height() - halfway.height()), 2);
    EXPECT_LE(std::abs(panel->mask().boundingRect().width() - halfway.width()), 2);
}

TEST(IslandGolden, Page) {
    IslandGoldenGuiRig rig;
    rig.island.setPinned(true);  // the pointer is away: unpinned, the sheet would fold meanwhile
    rig.window.controller().expand(IslandView::Page);
    ASSERT_EQ(rig.island.view(), IslandView::Page);
    checkShape(rig, rig.settledPicture(), "page", {880, 620}, 22);
}

}  // namespace
}  // namespace velmor
