/*
 * Runs the strip widget over a real VelmorWork whose helper is a fake, so no request is answered
 * until a test answers it. A test changes the work, either by handing it a list through received
 * or by calling one of its methods, lets events run with settle, and then looks widgets up by
 * object name or link text. Clicks and keys travel the other way, from the widgets through the
 * work to the helper's queue, where they are counted. The work and the strip share one draft, so
 * text set there reaches the start card and decides whether its button is enabled.
 */
#include <gtest/gtest.h>
#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <deque>

#include "Velmor/schedule/VelmorWork.h"
#include "Velmor/scheduleview/VelmorWorkField.h"
#include "Velmor/scheduleview/VelmorWorkLink.h"
#include "Velmor/scheduleview/VelmorWorkQuietLine.h"
#include "Velmor/scheduleview/VelmorWorkRow.h"
#include "Velmor/scheduleview/VelmorWorkStartCard.h"
#include "Velmor/scheduleview/VelmorWorkStrip.h"
#include "tests/app/schedule/FakeWorkHelper.h"

namespace velmor {
namespace {

// A helper link that keeps every request for the test to answer.
struct StripWorld {
    // Members are destroyed in reverse order, so the strip goes first, while its parent widget,
    // the work and the draft it was given still exist. Declared before host, it would be deleted
    // by the parent and then again by its own pointer.
    std::shared_ptr<testing::FakeWorkHelper> helper = std::make_shared<testing::FakeWorkHelper>();
    // A reference into the helper, so clearing it drops the helper's own waiting requests. It has
    // to follow helper, which it is initialised from.
    std::deque<testing::FakeWorkHelper::Request>& requests = helper->requests;
    std::vector<std::string> revealed;
    int picks = 0;
    VelmorWorkDraft draft;
    std::unique_ptr<VelmorWork> work;
    QWidget host;
    std::unique_ptr<VelmorWorkStrip> strip;

    StripWorld() {
        VelmorWork::Deps n;
        n.helper = helper;
        n.openTerminal = [](const std::vector<std::string>&, std::function<void(bool)> done) { done(true); };
        // The work and the strip get the same fixed time, so nothing they derive from the clock
        // changes between runs.
        n.now = [] { return 1.8e9; };
        work = std::make_unique<VelmorWork>(std::move(n), draft);
        VelmorWorkStrip::Deps s;
        // These callbacks hold this, so a StripWorld has to stay where it was built.
        s.pickProject = [this] { ++picks; };
        s.reveal = [this](const std::string& path) { revealed.push_back(path); };
        s.now = [] { return 1.8e9; };
        strip = std::make_unique<VelmorWorkStrip>(*work, draft, std::move(s), &host);
        host.resize(640, 300);
        strip->resize(640, 300);
        // A child widget counts as visible only while its parents are shown. With the host shown,
        // isVisible on the strip tells whether the strip hid itself.
        host.show();
    }
    // Several passes, because handling one event can post another.
    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    int count(const std::string& verb) const { return helper->count(verb); }
    testing::FakeWorkHelper::Request take(const std::string& verb) { return helper->take(verb); }
    // Returns the first link below the widget whose text matches exactly, or null. Rows can carry
    // the same titles, so tests that click by title use rows whose links differ.
    VelmorWorkLink* link(QWidget* in, const QString& title) {
        for (auto* l : in->findChildren<VelmorWorkLink*>())
            if (l->text() == title) return l;
        return nullptr;
    }
};

// The plainest row: it works directly in the project folder, and a test sets the copy, report or
// quiet fields it needs.
WorkRowWire row(const std::string& id, WorkState state) {
    WorkRowWire r;
    r.id = id;
    r.title = "Piece " + id;
    r.project = "/home/me/project";
    r.folder = "/home/me/project";
    r.state = state;
    return r;
}

TEST(WorkStrip, ShowsOnlyWithSomethingToShow) {
    StripWorld w;
    EXPECT_FALSE(w.strip->isVisible());
    // A refused fresh record leaves a list problem, which alone does not bring the strip up.
    w.work->fresh();
    w.take("work-fresh").done(testing::no("Velmor could not set the record aside."));
    w.settle();
    EXPECT_EQ(w.work->listProblem(), "Velmor could not set the record aside.");
    EXPECT_FALSE(w.strip->isVisible());

    // Five rows: four shown and one older.
    std::vector<WorkRowWire> rows;
    for (int i = 1; i <= 5; ++i) rows.push_back(row("work-" + std::to_string(i), WorkState::Working));
    // The three parts are the rows, the ids for the quiet line and the damaged flag, which an
    // empty brace leaves false.
    w.work->received(WorkListWire{rows, {}, {}});
    w.settle();
    ASSERT_TRUE(w.strip->isVisible());
    EXPECT_EQ(w.strip->list()->findChildren<VelmorWorkRow*>().size(), 4u);
    auto* older = w.strip->list()->findChild<QLabel*>("workOlder");
    ASSERT_TRUE(older);
    EXPECT_EQ(older->text(), "and 1 older");
    // With four rows left nothing is older, so the label has to be gone from the tree, not reading
    // "and 0 older".
    rows.pop_back();
    w.work->received(WorkListWire{rows, {}, {}});
    w.settle();
    EXPECT_FALSE(w.strip->list()->findChild<QLabel*>("workOlder"));

    // A damaged record: the sentence and a fresh-record link.
    w.work->received(WorkListWire{{}, {}, true});
    w.settle();
    ASSERT_TRUE(w.strip->isVisible());
    EXPECT_TRUE(w.strip->list()->findChild<QLabel*>("workDamaged"));
    auto* fresh = w.link(w.strip->list(), "Start a fresh record");
    ASSERT_TRUE(fresh);
    // The request refused earlier was already taken, so the one counted here comes from this
    // click.
    QTest::mouseClick(fresh, Qt::LeftButton);
    EXPECT_EQ(w.count("work-fresh"), 1);
}

TEST(WorkStrip, QuietLine) {
    const std::vector<WorkRowWire> rows{row("work-1", WorkState::Working), row("work-2", WorkState::Working)};
    // An id with no row in the list still gets a sentence, with general words in place of the
    // title.
    EXPECT_EQ(VelmorWorkQuietLine::text({"work-9"}, rows),
              "A piece of work: No word from it for 30 minutes.");
    // Titles follow the order of the ids, not of the rows: work-2 is named first although it is
    // second in the list.
    EXPECT_EQ(VelmorWorkQuietLine::text({"work-2", "work-1"}, rows),
              "\u201cPiece work-2\u201d, \u201cPiece work-1\u201d: No word from it for 30 minutes.");
    StripWorld w;
    w.work->received(WorkListWire{rows, {"work-1"}, {}});
    w.settle();
    ASSERT_TRUE(w.strip->quietLine());
    QTest::mouseClick(w.link(w.strip->quietLine(), "Close"), Qt::LeftButton);
    w.settle();
    EXPECT_FALSE(w.strip->quietLine());
}

TEST(WorkStrip, RowsLinksAndBusyRows) {
    // An unknown state warns by itself, while a working row warns only once it is marked quiet.
    WorkRowWire unknown = row("work-1", WorkState::Unknown);
    WorkRowWire quiet = row("work-2", WorkState::Working);
    quiet.quiet = true;
    WorkRowWire calm = row("work-3", WorkState::Working);
    WorkRowWire reported = row("work-4", WorkState::Reported);
    reported.copy = true;
    reported.folder = "/tmp/bg/work-4/copy";
    reported.report = "report.md";
    reported.canDrive = true;
    EXPECT_TRUE(VelmorWorkRow::warns(unknown));
    EXPECT_TRUE(VelmorWorkRow::warns(quiet));
    EXPECT_FALSE(VelmorWorkRow::warns(calm));
    EXPECT_EQ(VelmorWorkRow::links(unknown), std::vector<std::string>{"I looked"});
    EXPECT_EQ(VelmorWorkRow::links(reported),
              (std::vector<std::string>{"Let me drive it", "Show copy", "Show report"}));
    reported.canReopen = true;  // the person's own terminal app, whatever it is called
    EXPECT_EQ(
        VelmorWorkRow::links(reported),
        (std::vector<std::string>{"Let me drive it", "Open in a terminal", "Show copy", "Show report"}));
    // Put back so that the strip below shows three links, which the list of action names relies
    // on.
    reported.canReopen = false;

    StripWorld w;
    w.work->received(WorkListWire{{unknown, reported}, {}, {}});
    w.settle();
    // A relative report path is not revealed; the copy is.
    QTest::mouseClick(w.link(w.strip->list(), "Show report"), Qt::LeftButton);
    QTest::mouseClick(w.link(w.strip->list(), "Show copy"), Qt::LeftButton);
    EXPECT_EQ(w.revealed, std::vector<std::string>{"/tmp/bg/work-4/copy"});
    // Driving makes the row busy: its drive link dims, the reveal links stay usable.
    QTest::mouseClick(w.link(w.strip->list(), "Let me drive it"), Qt::LeftButton);
    // Counted before settle, so the request has to leave within the click itself. It is never
    // answered, which keeps the row busy to the end of the test.
    EXPECT_EQ(w.count("work-drive"), 1);
    w.settle();
    // Links are looked up again after settle, so the checks hold even if the strip has rebuilt its
    // rows.
    EXPECT_TRUE(w.link(w.strip->list(), "Let me drive it")->busy());
    EXPECT_FALSE(w.link(w.strip->list(), "Let me drive it")->isEnabled());
    EXPECT_TRUE(w.link(w.strip->list(), "Show copy")->isEnabled());
    EXPECT_TRUE(w.link(w.strip->list(), "I looked")->isEnabled()) << "another row is not busy";

    // For assistive tools a row is one item, named by its title and state, whose actions are the
    // links', busy or not.
    QWidget* rowView = w.strip->list()->findChild<QWidget*>("work:work-4");
    ASSERT_TRUE(rowView);
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(rowView);
    ASSERT_TRUE(item && item->actionInterface());
    // No children, so the links are not met a second time as separate items.
    EXPECT_EQ(item->childCount(), 0);
    EXPECT_EQ(item->text(QAccessible::Name), "Piece work-4, Done, report ready");
    EXPECT_EQ(item->actionInterface()->actionNames(),
              (QStringList{"Let me drive it", "Show copy", "Show report"}));
    // Revealing works on a busy row: this is the second path, after the one from the click.
    item->actionInterface()->doAction("Show copy");
    EXPECT_EQ(w.revealed.size(), 2u);
    // The action stays listed while the row is busy, but using it sends nothing, so the count
    // remains 1.
    item->actionInterface()->doAction("Let me drive it");
    EXPECT_EQ(w.count("work-drive"), 1) << "a second drive waits for the first";
}

TEST(WorkStrip, StartCard) {
    StripWorld w;
    w.work->open();
    w.settle();
    // The card exists only while a piece of work is being composed. This pointer is kept for the
    // whole test, so the card has to survive each change of plan.
    auto* card = w.strip->startCard();
    ASSERT_TRUE(card);
    EXPECT_TRUE(w.link(card, "Pick a folder\u2026"));
    EXPECT_FALSE(card->statusLabel()->isVisible());
    QTest::mouseClick(w.link(card, "Pick a folder\u2026"), Qt::LeftButton);
    EXPECT_EQ(w.picks, 1);

    w.work->choose("/home/me/project");
    w.settle();
    EXPECT_TRUE(w.link(card, "Another folder\u2026"));
    // Choosing a folder asks the helper for a plan. Until that is answered the card says it is
    // looking and cannot start.
    EXPECT_EQ(card->statusLabel()->text(), "Velmor is looking at the folder\u2026");
    EXPECT_FALSE(card->startButton()->isEnabled());

    struct Case {
        WorkPlanWire::Way way;
        const char* title;
        bool usable;
    };
    // Only the copy plan changes the button's title. The last two plans keep "Start" but leave it
    // disabled even with words in the draft.
    for (const Case c : {Case{WorkPlanWire::Way::here, "Start", true},
                         Case{WorkPlanWire::Way::copy, "Start in a copy", true},
                         Case{WorkPlanWire::Way::oneAtATime, "Start", false},
                         Case{WorkPlanWire::Way::refused, "Start", false}}) {
        // Drops checks left from choosing the folder or from the round before, so take finds the
        // one made next.
        w.requests.clear();
        w.work->check();
        WorkPlanWire plan;
        plan.way = c.way;
        plan.line = "the plan's line";
        w.take("work-check").done(testing::ok(plan));
        // Three spaces count as no words, so even a usable plan cannot start yet.
        w.draft.setText("   ");
        w.settle();
        EXPECT_FALSE(card->startButton()->isEnabled()) << "blank words";
        w.draft.setText("tidy the notes");
        w.settle();
        EXPECT_EQ(static_cast<QAbstractButton*>(card->startButton())->text().toStdString(), c.title);
        EXPECT_EQ(card->startButton()->isEnabled(), c.usable) << c.title;
        EXPECT_EQ(card->statusLabel()->text(), "the plan's line");
    }
    // Return starts; the button gives way to "Starting…" while the helper is asked.
    w.requests.clear();
    // The loop ended on a refused plan, so a usable one is needed before Return can start. The
    // draft still holds "tidy the notes".
    w.work->check();
    WorkPlanWire here;
    here.way = WorkPlanWire::Way::here;
    w.take("work-check").done(testing::ok(here));
    w.settle();
    QTest::keyClick(card->field(), Qt::Key_Return);
    w.settle();
    EXPECT_EQ(w.count("work-start"), 1);
    EXPECT_FALSE(card->startButton()->isVisible());
    // Escape closes the card.
    w.take("work-start").done(testing::no("no"));
    w.settle();
    QTest::keyClick(card->field(), Qt::Key_Escape);
    w.settle();
    EXPECT_FALSE(w.work->composing());
    EXPECT_FALSE(w.strip->startCard());
}

}  // namespace
}  // namespace velmor
