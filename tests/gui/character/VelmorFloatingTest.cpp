// The floating character panel on the offscreen screen: showing and hiding, placing, dragging,
// clicks, the island, the pointer and the bubble.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Velmor/characterview/FloatingContent.h"
#include "Velmor/characterview/FloatingPanel.h"
#include "Velmor/characterview/VelmorDropEnvironment.h"
#include "Velmor/characterview/VelmorDropView.h"
#include "Velmor/characterview/VelmorFloating.h"
#include "Velmor/core/FakeClock.h"
#include "Velmor/core/SettingsKeys.h"
#include "platform/panelhints/FakePanelHints.h"
#include "platform/pointer/FakePointerMonitor.h"
#include "tests/gui/PlainLabelWatch.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

class VelmorFloatingTest : public ::testing::Test {
protected:
    VelmorFloatingTest() : settings(dir.filePath("Velmor.conf"), QSettings::IniFormat) {}

    std::unique_ptr<VelmorFloating> make() {
        VelmorFloating::Deps d;
        d.settings = &settings;
        d.hints = &hints;
        d.wallNow = [this] { return wall; };
        if (pointerSeam) d.pointer = [this] { return pointer; };
        d.reduceMotion = [this] { return reduce; };
        d.fullScreenIn = [this](QScreen*) { return fullScreen; };
        d.needsCount = [this] { return needs; };
        d.openBoardCard = [this] { ++boardCards; };
        d.reminderHeld = [this] { return held; };
        d.showHeld = [this] { ++heldShown; };
        d.bubbleUp = [this] { return bubbleUp; };
        d.currentCard = [this] { return card; };
        d.bubbleView = [](const VelmorBubbleCard& c, const VelmorBubbleTail&, bool) {
            auto* l = ::velmor::test::plainLabel(QString::fromStdString(c.text));
            l->setFixedSize(300, 90);
            return l;
        };
        d.bubbleLost = [this] { ++bubbleLost; };
        d.openChat = [this] { ++chats; };
        d.islandFrame = [this] { return island; };
        d.log = [this](const std::string& line) { logs.push_back(line); };
        d.pointerMoves = moves;
        d.drops = drops;
        return std::make_unique<VelmorFloating>(d);
    }
    QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    int count(const std::string& line) const {
        return static_cast<int>(std::count(logs.begin(), logs.end(), line));
    }
    void mouse(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button = Qt::LeftButton) {
        const QPointF local = w->mapFromGlobal(QPointF(global));
        QMouseEvent e(type, local, QPointF(global), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    QWidget* content(VelmorFloating& f) { return f.panel()->findChild<FloatingContent*>(); }

    QTemporaryDir dir;
    QSettings settings;
    FakePanelHints hints;
    double wall = 1'000'000;
    QPoint pointer{0, 0};
    bool reduce = false, fullScreen = false, held = false, bubbleUp = false;
    int needs = 0, boardCards = 0, heldShown = 0, bubbleLost = 0, chats = 0;
    std::optional<VelmorBubbleCard> card;
    std::optional<QRectF> island;
    std::vector<std::string> logs;
    std::shared_ptr<FakePointerMonitor> moves;
    // False: the pointer is read as the application reads it, from the monitor or the cursor.
    bool pointerSeam = true;
    VelmorDropEnvironment* drops = nullptr;
};

TEST_F(VelmorFloatingTest, FirstShowingStandsInTheBottomLeftCorner) {
    auto f = make();
    f->start();
    f->start();
    EXPECT_TRUE(f->visible());
    EXPECT_EQ(count("Velmor floating: shown"), 1);
    ASSERT_TRUE(f->panel());
    EXPECT_EQ(f->panel()->size(), QSize(128, 128));
    EXPECT_EQ(f->panel()->x(), available().left() + 16);
    EXPECT_EQ(f->panel()->geometry().bottom() + 1, available().bottom() + 1 - 16);
    EXPECT_TRUE(f->polling());
    EXPECT_EQ(f->drop()->spec().size, 80);
    // Only the body circle takes the pointer.
    EXPECT_TRUE(hints.input.contains(QPoint(64, 64)));
    EXPECT_TRUE(hints.input.contains(QPoint(64, 64 - 50)));
    EXPECT_FALSE(hints.input.contains(QPoint(64 + 60, 64)));
    EXPECT_FALSE(hints.input.contains(QPoint(2, 2)));
    EXPECT_EQ(content(*f)->accessibleName(), "Velmor");
    // The content takes the panel's whole square, so a press on the body reaches it.
    EXPECT_EQ(f->panel()->childAt(64, 64), content(*f));
}

TEST_F(VelmorFloatingTest, HideForAnHourAndComeBack) {
    auto f = make();
    f->start();
    f->hideForAnHour();
    QApplication::processEvents();  // the setter posts the refresh
    EXPECT_FALSE(f->visible());
    EXPECT_FALSE(f->panel()->isVisible());
    EXPECT_FALSE(f->polling());
    EXPECT_EQ(bubbleLost, 1);
    EXPECT_EQ(count("Velmor floating: hidden"), 1);
    wall += 3600.5;
    f->refresh();
    EXPECT_TRUE(f->visible());
    EXPECT_EQ(count("Velmor floating: shown"), 2);
}

TEST_F(VelmorFloatingTest, BadStoredValuesFallBack) {
    settings.setValue(defaults::kFloatingSize, "Small");
    settings.setValue(defaults::kFloatingOn, "yes");
    settings.setValue(defaults::kFloatingSpots, QVariantMap{{"offscreen", QVariantList{1, 2, 3}}});
    settings.setValue(defaults::kFloatingScreen, "offscreen");
    settings.setValue(defaults::kFloatingHiddenUntil, "nan");
    auto f = make();
    EXPECT_EQ(f->settings().size(), VelmorFloatingSize::Medium);
    EXPECT_TRUE(f->settings().on());
    EXPECT_FALSE(f->settings().spot("offscreen"));
    EXPECT_FALSE(f->settings().hiddenUntil());
    f->start();
    EXPECT_TRUE(f->visible());
    EXPECT_EQ(f->panel()->x(), available().left() + 16);
    // A far hide-until time hides; its return is looked at again a day later.
    settings.setValue(defaults::kFloatingHiddenUntil, 1e300);
    f->refresh();
    EXPECT_FALSE(f->visible());
    ASSERT_TRUE(f->returnIn());
    EXPECT_NEAR(*f->returnIn(), 86'400.5, 0.01);
    settings.setValue(defaults::kFloatingOn, false);
    EXPECT_FALSE(f->settings().on());
}

TEST_F(VelmorFloatingTest, ShortMoveIsAClickLongerDragSettlesAndSaves) {
    auto f = make();
    f->start();
    QWidget* c = content(*f);
    const QPoint centre = f->panel()->geometry().center();
    mouse(c, QEvent::MouseButtonPress, centre);
    mouse(c, QEvent::MouseMove, centre + QPoint(3, 0));
    mouse(c, QEvent::MouseButtonRelease, centre + QPoint(3, 0));
    EXPECT_EQ(count("Velmor floating: clicked"), 1);
    EXPECT_EQ(chats, 1);
    EXPECT_FALSE(settings.contains(defaults::kFloatingSpots));

    const QPoint before = f->panel()->pos();
    mouse(c, QEvent::MouseButtonPress, centre);
    mouse(c, QEvent::MouseMove, centre + QPoint(0, -4));
    EXPECT_TRUE(f->dragging());
    mouse(c, QEvent::MouseMove, centre + QPoint(200, -100));
    mouse(c, QEvent::MouseButtonRelease, centre + QPoint(200, -100));
    EXPECT_FALSE(f->dragging());
    EXPECT_EQ(f->panel()->pos(), before + QPoint(200, -100));
    EXPECT_EQ(count("Velmor floating: clicked"), 1);
    const QString id = settings.value(defaults::kFloatingScreen).toString();
    ASSERT_FALSE(id.isEmpty());
    const auto spot = f->settings().spot(id.toStdString());
    ASSERT_TRUE(spot);
    const QRect frame = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(spot->x, f->panel()->x() - frame.x());
    EXPECT_EQ(spot->y, frame.bottom() - f->panel()->geometry().bottom());

    // Dragged half off the right edge: back 8 points inside.
    mouse(c, QEvent::MouseButtonPress, f->panel()->geometry().center());
    mouse(c, QEvent::MouseMove, QPoint(available().right() + 10, f->panel()->geometry().center().y()));
    mouse(c, QEvent::MouseButtonRelease,
          QPoint(available().right() + 10, f->panel()->geometry().center().y()));
    EXPECT_EQ(f->panel()->geometry().right() + 1, available().right() + 1 - 8);
    // A restart puts it back on the saved spot.
    const QPoint saved = f->panel()->pos();
    f.reset();
    auto again = make();
    again->start();
    EXPECT_EQ(again->panel()->pos(), saved);
}

TEST_F(VelmorFloatingTest, SmallSizeKeepsTheCentre) {
    auto f = make();
    f->start();
    const QPoint centre = f->panel()->geometry().center();
    f->settings().setSize(VelmorFloatingSize::Small);
    QApplication::processEvents();
    EXPECT_EQ(f->panel()->width(), 90);  // 89.6 points on a whole-pixel window
    EXPECT_LE((f->panel()->geometry().center() - centre).manhattanLength(), 2);
    EXPECT_EQ(f->drop()->spec().size, 56);
    EXPECT_NEAR(hints.input.boundingRect().width(), 2 * 0.42 * 90, 1.5);
}

TEST_F(VelmorFloatingTest, StepsAsideForTheOpenIslandAndWaitsWithoutRoom) {
    auto f = make();
    f->start();
    const QPoint home = f->panel()->pos();
    // A page island whose left edge covers the home spot: the panel steps right of it.
    island = QRectF(available().left() + 40, available().bottom() - 300, 300, 400);
    f->avoidIsland();
    EXPECT_TRUE(f->panel()->isVisible());
    EXPECT_EQ(f->panel()->x(), available().left() + 40 + 300 + 12);
    // An island over the whole area leaves no room.
    island = QRectF(available().adjusted(-20, -20, 20, 20));
    f->avoidIsland();
    f->avoidIsland();
    EXPECT_TRUE(f->hiddenForIsland());
    EXPECT_FALSE(f->panel()->isVisible());
    EXPECT_EQ(count("Velmor floating: no room beside the open island, waits hidden"), 1);
    island.reset();
    f->avoidIsland();
    EXPECT_FALSE(f->hiddenForIsland());
    EXPECT_TRUE(f->panel()->isVisible());
    EXPECT_EQ(f->panel()->pos(), home);
}

TEST_F(VelmorFloatingTest, ClickGoesWhereTheUserIsNeeded) {
    auto f = make();
    f->start();
    needs = 1;
    f->clicked();
    EXPECT_EQ(boardCards, 1);
    EXPECT_EQ(chats, 0);
    needs = 0;
    held = true;
    f->clicked();
    EXPECT_EQ(heldShown, 1);
    EXPECT_EQ(chats, 0);
    held = false;
    f->letterShown();
    wall += 300;
    f->clicked();
    EXPECT_FALSE(f->reacting());
    EXPECT_EQ(chats, 1);
    wall += 300;
    f->clicked();
    EXPECT_TRUE(f->reacting());
    EXPECT_EQ(count("Velmor floating: clicked"), 4);
}

TEST_F(VelmorFloatingTest, FullScreenWindowInFrontHidesThePanel) {
    auto f = make();
    f->start();
    fullScreen = true;
    f->refresh();
    EXPECT_FALSE(f->visible());
    fullScreen = false;
    f->refresh();
    EXPECT_TRUE(f->visible());
}

TEST_F(VelmorFloatingTest, ASwitchOfTheActiveWindowRefreshes) {
    auto f = make();
    f->start();
    ASSERT_TRUE(hints.activeChanged);
    fullScreen = true;
    hints.activeChanged();
    EXPECT_FALSE(f->visible());
    fullScreen = false;
    hints.activeChanged();
    EXPECT_TRUE(f->visible());
    f.reset();
    hints.activeChanged();  // the controller is gone: nothing happens
}

TEST_F(VelmorFloatingTest, EyesFollowThePointerButNotItsJitter) {
    auto f = make();
    f->start();
    const QPoint c = f->panel()->geometry().center();
    pointer = c + QPoint(200, 0);
    f->pollPointer();
    ASSERT_TRUE(f->gaze());
    EXPECT_NEAR(f->gaze()->x, 2.2, 0.02);
    EXPECT_NEAR(f->gaze()->y, 0, 0.02);
    EXPECT_TRUE(f->pointerRecent());
    EXPECT_EQ(f->drop()->spec().gaze, f->gaze());
    // While the pointer is recent a new gaze goes to the drop alone: the neighbours that follow
    // the published flags hear nothing of it.
    QSignalSpy changed(f.get(), &VelmorFloating::changed);
    pointer = c + QPoint(0, 300);  // down the screen: y positive
    f->pollPointer();
    EXPECT_NEAR(f->gaze()->y, 1.6, 0.02);
    EXPECT_EQ(f->drop()->spec().gaze, f->gaze());
    EXPECT_EQ(changed.count(), 0);
    const auto before = f->gaze();
    pointer += QPoint(2, 2);
    f->pollPointer();
    EXPECT_EQ(f->gaze(), before);
    reduce = true;
    f->pollPointer();
    EXPECT_FALSE(f->gaze());
    // Hiding stops the poll and clears the pointer state.
    reduce = false;
    f->pollPointer();
    settings.setValue(defaults::kFloatingOn, false);
    f->refresh();
    EXPECT_FALSE(f->polling());
    EXPECT_FALSE(f->gaze());
    EXPECT_FALSE(f->pointerRecent());
}

TEST_F(VelmorFloatingTest, WherePointerMovesAreReportedNothingWakesWhileThePointerRests) {
    moves = std::make_shared<FakePointerMonitor>();
    auto f = make();
    f->start();
    EXPECT_TRUE(f->polling());
    EXPECT_FALSE(f->ticking());
    const QPoint c = f->panel()->geometry().center();
    pointer = c + QPoint(200, 0);
    // The first read comes without a move, as the poll's first tick would.
    VELMOR_WAIT_TRUE(f->gaze().has_value(), 5000);
    EXPECT_NEAR(f->gaze()->x, 2.2, 0.02);
    // The monitor reports at most once a poll interval; each report is read at once, with no
    // timer of the controller's own.
    EXPECT_EQ(moves->every, VelmorFloating::kPollSeconds);
    pointer = c + QPoint(0, 300);
    moves->move();
    ASSERT_TRUE(f->gaze());
    EXPECT_NEAR(f->gaze()->y, 1.6, 0.02);
    // Hidden, it neither follows nor reads the pointer.
    settings.setValue(defaults::kFloatingOn, false);
    f->refresh();
    EXPECT_FALSE(f->polling());
    EXPECT_FALSE(f->ticking());
    pointer = c + QPoint(200, 0);
    moves->move();
    QApplication::processEvents();
    EXPECT_FALSE(f->gaze());
    f.reset();
    moves->move();  // the controller is gone: nothing happens
}

// Far off, a move turns the gaze the less the farther the pointer is: its moves are read at a
// pace that stretches with the distance, and at the near pace again once it comes back.
TEST_F(VelmorFloatingTest, FarFromThePanelThePointersMovesAreReadLessOften) {
    const std::pair<double, double> paces[] = {{0, 0.1},   {150, 0.1}, {300, 0.1}, {450, 0.15},
                                               {600, 0.2}, {900, 0.3}, {2500, 0.3}};
    for (const auto& [distance, every] : paces)
        EXPECT_NEAR(VelmorFloating::pollSecondsAt(distance), every, 1e-9) << distance;

    FakeClock clock;
    VelmorDropEnvironment environment;
    environment.setClock(&clock);
    drops = &environment;
    moves = std::make_shared<FakePointerMonitor>();
    auto f = make();
    f->start();
    const QPoint c = f->panel()->geometry().center();
    const std::pair<QPoint, double> reads[] = {{c + QPoint(200, 0), 0.1},
                                               {c + QPoint(0, -600), 0.2},
                                               {c + QPoint(1000, -10), 0.3},
                                               {c + QPoint(50, 80), 0.1}};
    for (const auto& [at, every] : reads) {
        pointer = at;
        moves->move();
        // From the panel's centre in points, half a point from the one QRect gives.
        EXPECT_NEAR(moves->every, every, 0.001) << at.x() << "," << at.y();
        EXPECT_TRUE(moves->watching);
    }

    // Read at the far pace, the face waits for a rest longer than the pause between two reads.
    pointer = c + QPoint(-20, -1000);
    moves->move();
    ASSERT_NEAR(moves->every, 0.3, 0.001);
    VelmorDropView* drop = f->drop();
    ASSERT_TRUE(drop->easingGaze());
    clock.advance(0.3);
    EXPECT_FALSE(drop->clock().linked());
    clock.advance(VelmorDropView::kGazeHoldSeconds);
    EXPECT_TRUE(drop->clock().linked());
    f.reset();
}

// A pointer moving away is read at ever longer pauses, each a little late as on a busy machine: the
// face takes none of them for a rest and draws no eased frames until the pointer stops.
TEST_F(VelmorFloatingTest, APointerMovingAwayIsNotTakenForOneAtRest) {
    FakeClock clock;
    VelmorDropEnvironment environment;
    environment.setClock(&clock);
    drops = &environment;
    moves = std::make_shared<FakePointerMonitor>();
    auto f = make();
    f->start();
    VelmorDropView* drop = f->drop();
    const QPoint c = f->panel()->geometry().center();
    const double late = 0.03;
    for (int d = 300; d <= 1200; d += 150) {
        pointer = c + QPoint(d, -d / 3);
        moves->move();
        ASSERT_TRUE(f->gaze());
        EXPECT_FALSE(drop->clock().linked()) << d;
        clock.advance(moves->every + late);
        EXPECT_FALSE(drop->clock().linked()) << d;
    }
    clock.advance(VelmorDropView::kGazeHoldSeconds);
    EXPECT_TRUE(drop->clock().linked());
    f.reset();
}

// As the application runs it, with no pointer of the test's own: the place comes from the monitor
// that reports the moves (the one a move carried, or asked on its own connection), never from a
// round trip on Qt's connection.
TEST_F(VelmorFloatingTest, ThePointerIsReadFromTheMonitorThatReportsItsMoves) {
    moves = std::make_shared<FakePointerMonitor>();
    pointerSeam = false;
    auto f = make();
    f->start();
    const QPoint c = f->panel()->geometry().center();
    moves->at = c + QPoint(200, 0);
    VELMOR_WAIT_TRUE(f->gaze().has_value(), 5000);
    EXPECT_NEAR(f->gaze()->x, 2.2, 0.02);
    EXPECT_NEAR(f->gaze()->y, 0, 0.02);
    const int asked = moves->asked;
    EXPECT_GE(asked, 1);
    moves->moveTo(c + QPoint(0, 300));
    ASSERT_TRUE(f->gaze());
    EXPECT_NEAR(f->gaze()->x, 0, 0.02);
    EXPECT_NEAR(f->gaze()->y, 1.6, 0.02);
    EXPECT_EQ(moves->asked, asked + 1);
}

// A pointer that keeps moving changes the counted gaze only now and then (far from the drop a
// long way must pass before it turns by 0.3): the still drop draws each counted gaze and eases its
// face only once the pointer rests, not in every pause between two counted changes.
TEST_F(VelmorFloatingTest, TheFaceEasesOnceThePointerRestsNotBetweenCountedGazes) {
    FakeClock clock;
    VelmorDropEnvironment environment;
    environment.setClock(&clock);
    drops = &environment;
    auto f = make();
    f->start();
    ASSERT_TRUE(f->look().still);
    VelmorDropView* drop = f->drop();
    const QPoint c = f->panel()->geometry().center();
    pointer = c + QPoint(600, -20);
    f->pollPointer();
    ASSERT_TRUE(f->gaze());
    const auto counted = f->gaze();
    const int drawn = drop->renders();
    // Reads at the monitor's pace, each a few points on: the gaze turns by less than it counts.
    for (int i = 1; i <= 6; ++i) {
        clock.advance(VelmorFloating::kPollSeconds);
        pointer += QPoint(0, 6);
        f->pollPointer();
        ASSERT_EQ(f->gaze(), counted) << i;
        EXPECT_FALSE(drop->clock().linked()) << i;
    }
    EXPECT_EQ(drop->renders(), drawn);
    EXPECT_TRUE(drop->easingGaze());
    // At rest: the face eases to the last counted gaze and stops there.
    clock.advance(VelmorDropView::kGazeHoldSeconds);
    ASSERT_TRUE(drop->clock().linked());
    for (int i = 0; i < 120 && drop->clock().linked(); ++i) {
        clock.advance(1.0 / 60);
        drop->clock().tick();
    }
    EXPECT_FALSE(drop->clock().linked());
    EXPECT_TRUE(drop->model()->base().faceAtRest());
    f.reset();
}

TEST_F(VelmorFloatingTest, BubbleShowsBesideTheDropAndSwitchesSides) {
    auto f = make();
    f->start();
    card = VelmorBubbleCard{"water@1700000000", "Drink some water", "", "Water"};
    bubbleUp = true;
    f->bubbleChanged();
    ASSERT_TRUE(f->bubblePanel());
    EXPECT_TRUE(f->bubblePanel()->isVisible());
    EXPECT_GT(f->bubblePanel()->x(), f->panel()->geometry().center().x());
    EXPECT_TRUE(f->bubbleTail().left);
    f->bubbleChanged();
    int shownLines = 0;
    for (const auto& l : logs)
        shownLines += l.rfind("Velmor floating: bubble shown for water@1700000000 at ", 0) == 0;
    EXPECT_EQ(shownLines, 1);
    // Near the right edge the bubble goes left.
    f->panel()->move(available().right() - 140, f->panel()->y());
    EXPECT_LT(f->bubblePanel()->x(), f->panel()->x());
    EXPECT_FALSE(f->bubbleTail().left);
}

TEST_F(VelmorFloatingTest, DropShowsTheBoardAndAHeldReminder) {
    auto f = make();
    f->start();
    ASSERT_TRUE(f->drop());
    needs = 1;
    f->lookChanged();
    EXPECT_EQ(f->drop()->spec().mood, VelmorMood::Urgent);
    EXPECT_EQ(f->drop()->spec().size, 80);
    needs = 0;
    held = true;
    f->lookChanged();
    ASSERT_TRUE(f->reminderDot());
    EXPECT_FALSE(f->reminderDot()->isHidden());
    // Up and to the right of the centre by 0.34 of the drop's size.
    const QPointF centre = QRectF(f->panel()->rect()).center();
    const QPointF dot = QRectF(f->reminderDot()->geometry()).center();
    EXPECT_NEAR(dot.x() - centre.x(), 0.34 * 80, 1);
    EXPECT_NEAR(dot.y() - centre.y(), -0.34 * 80, 1);
    EXPECT_EQ(f->reminderDot()->accessibleName(), "A reminder is waiting");
    held = false;
    f->lookChanged();
    EXPECT_TRUE(f->reminderDot()->isHidden());
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// Without a compositing manager the window shows only what is at least half drawn, as drawn: a
// half-clear edge pixel shows darkened and a shadow's dark middle stands as a hard black line. So
// the drop then draws no shadow or glow around it and every pixel it draws is whole; a manager
// coming back brings the soft look back.
TEST_F(VelmorFloatingTest, WithoutACompositorTheDropIsDrawnWholeWithNothingUnderIt) {
    auto partly = [](const QImage& picture) {
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const int a = qAlpha(picture.pixel(x, y));
                n += a > 0 && a < 255;
            }
        return n;
    };
    // Drawn rows below the body's lowest point (the floor shadows lie there).
    auto underBody = [](const VelmorDropView& drop) {
        const QImage& picture = drop.picture();
        const double scale = drop.spec().size / 100 * picture.devicePixelRatioF();
        const int below =
            static_cast<int>(std::ceil((drop.lastFrame().box.y1 + drop.spec().overflow + 1) * scale));
        int n = 0;
        for (int y = std::max(below, 0); y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) n += qAlpha(picture.pixel(x, y)) >= 128;
        return n;
    };
    hints.composited = false;
    auto f = make();
    f->start();
    VelmorDropView* drop = f->drop();
    ASSERT_TRUE(drop);
    EXPECT_TRUE(drop->spec().flat);
    drop->render(0);
    EXPECT_EQ(partly(drop->picture()), 0);
    EXPECT_EQ(underBody(*drop), 0);

    ASSERT_TRUE(hints.compositingChanged);
    hints.compositingChanged(true);
    EXPECT_FALSE(drop->spec().flat);
    drop->render(0);
    EXPECT_GT(partly(drop->picture()), 0);
}

// Without a compositing manager the character's window takes the shape of its drop's picture, and
// the reminder dot beside it, read from the frame as soon as it is drawn (before the window paints
// it), and equal to what the panel shows when drawn again: no pixel cut, none added.
TEST_F(VelmorFloatingTest, TheShapeIsTheDropsPictureSentAsSoonAsAFrameIsDrawn) {
    hints.composited = false;
    auto f = make();
    f->start();
    FloatingPanel* panel = f->panel();
    VelmorDropView* drop = f->drop();
    ASSERT_TRUE(drop->spec().flat);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    VELMOR_WAIT_TRUE(hints.shown.has_value(), 5000);
    for (const bool dot : {false, true}) {
        SCOPED_TRACE(dot);
        held = dot;
        f->lookChanged();
        QApplication::processEvents();
        for (const double t : {0.5, 1.3, 2.1}) {
            const int sent = hints.shownCalls;
            drop->render(t);
            // Sent at once: the paint it is drawn for has not run yet.
            EXPECT_EQ(hints.shownCalls, sent + 1) << t;
            ASSERT_TRUE(hints.shown);
            EXPECT_TRUE((*hints.shown ^ FloatingPanel::drawnRegionOf(panel)).isEmpty()) << t;
            EXPECT_EQ(hints.shown->intersects(f->reminderDot()->geometry()), dot) << t;
            QApplication::processEvents();
        }
    }
}

}  // namespace
}  // namespace velmor
