// The answer as it is written: the folded step trail (rail, shimmer on the running step, fold and
// its animations, reduce motion), the live reply's thinking fold, the paragraphs fading in once
// and the inline code that links to a file, and the entrance of new lines.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <QVariantAnimation>
#include <filesystem>
#include <fstream>

#include "Velmor/chatview/VelmorArrival.h"
#include "Velmor/chatview/VelmorChatTrail.h"
#include "Velmor/chatview/VelmorFreshText.h"
#include "Velmor/chatview/VelmorLiveReplyView.h"
#include "Velmor/chatview/VelmorMotionEffect.h"
#include "Velmor/chatview/VelmorTrailFold.h"
#include "Velmor/chatview/VelmorTrailRow.h"
#include "Velmor/docsview/VelmorTextView.h"
#include "Velmor/ui/TickerShimmerText.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock;

// The start time is fixed and an ended step lasts exactly 2 s, so tests can expect "2.0 s" word
// for word. The number goes into id, text and detail alike: step(3) is "s3" with the tooltip
// "detail 3".
VelmorChatStep step(int i, VelmorToolKind kind = VelmorToolKind::Read, bool ended = true) {
    const auto t0 = WallClock::time_point(std::chrono::seconds(1'700'000'000));
    VelmorChatStep s;
    s.id = "s" + std::to_string(i);
    s.kind = kind;
    s.text = "Step sentence " + std::to_string(i);
    s.detail = "detail " + std::to_string(i);
    s.started = t0;
    if (ended) s.ended = t0 + 2s;
    return s;
}

std::vector<VelmorChatStep> steps(int n) {
    std::vector<VelmorChatStep> out;
    for (int i = 0; i < n; ++i) out.push_back(step(i));
    return out;
}

// Null when the widget has no effect at all and also when its effect is of another class, so a
// null here means that no such motion is running on the widget.
VelmorMotionEffect* motion(QWidget* w) {
    return qobject_cast<VelmorMotionEffect*>(w->graphicsEffect());
}

TEST(StepTrail, ARunningTrailShowsItsNewestSixOnOneRail) {
    QWidget host;
    auto* trail = new VelmorChatTrail(&host);
    // Nine steps against six shown rows leave out 9 - 6 = 3, so rows[0] is step 3 and the last
    // row, rows[5], is step 8. That is why the tooltip below reads "detail 3".
    auto nine = steps(9);
    nine[8].ended.reset();  // the step now running
    trail->set(nine, true, std::nullopt);
    host.show();
    EXPECT_TRUE(trail->foldButton()->isHidden());
    EXPECT_EQ(trail->shownLines().first(), "3 earlier steps");
    const auto rows = trail->rows();
    ASSERT_EQ(rows.size(), 6u);
    // Steps were left out, so the first shown row still draws the rail above its icon.
    EXPECT_FALSE(rows.front()->first());
    EXPECT_TRUE(rows.back()->last());
    EXPECT_FALSE(rows[4]->last());
    // Only the running step of a running trail is current: its sentence shimmers, at full colour.
    EXPECT_TRUE(rows.back()->current());
    EXPECT_TRUE(rows.back()->shimmers());
    EXPECT_FALSE(rows.back()->findChild<TickerShimmerText*>()->isHidden());
    EXPECT_EQ(rows.back()->iconColour().alphaF(), 1.0);
    EXPECT_FALSE(rows[0]->shimmers());
    // QColor keeps alpha as an integer, so 0.7 does not come back exactly and needs a tolerance;
    // 1.0 above does.
    EXPECT_NEAR(rows[0]->iconColour().alphaF(), 0.7, 0.01);
    // A duration needs an end time, and the running step has none yet.
    EXPECT_EQ(rows.back()->endText(), QString());
    EXPECT_EQ(rows[0]->symbol(), QStringLiteral("doc.text"));
    EXPECT_EQ(rows[0]->endText(), QStringLiteral("2.0 s"));
    EXPECT_EQ(rows[0]->toolTip(), QStringLiteral("detail 3"));

    // Seven is one more than fits, which also checks the singular "step" in the line.
    trail->set(steps(7), true, std::nullopt);
    EXPECT_EQ(trail->shownLines().first(), "1 earlier step");
    trail->set(steps(3), true, std::nullopt);
    EXPECT_TRUE(trail->rows().front()->first());  // nothing left out: no line above the first icon
}

TEST(StepTrail, AFinishedTrailFoldsAndUnfoldsWithItsFailures) {
    QWidget host;
    auto* trail = new VelmorChatTrail(&host);
    // Each of the four steps carries one case: 0 a different kind, 1 a failure, 2 a missing end, 3
    // an id that begins with "old-".
    auto all = steps(4);
    all[1].failed = true;
    all[2].ended.reset();  // never ended: not current in a finished trail
    all[3].id = "old-3";   // an older record: a check mark without a duration
    all[0].kind = VelmorToolKind::Run;
    trail->set(all, false, QStringLiteral("12 s"));
    host.show();
    VelmorTrailFold* fold = trail->foldButton();
    // While folded, the fold's own text is the only line shown, so the steps can be read only
    // through its tooltip, one detail per line. Once unfolded, the tooltip tells what a click does
    // instead.
    EXPECT_EQ(trail->shownLines(), QStringList{fold->text()});
    EXPECT_TRUE(fold->text().startsWith(QStringLiteral("12 s  \u00B7 ")));
    EXPECT_TRUE(fold->failedDot());
    EXPECT_EQ(fold->toolTip(), QStringLiteral("detail 0\ndetail 1\ndetail 2\ndetail 3"));
    EXPECT_EQ(fold->turn(), 0);

    fold->click();
    ASSERT_TRUE(trail->unfolded());
    ASSERT_EQ(trail->rows().size(), 4u);
    EXPECT_EQ(fold->toolTip(), QStringLiteral("Fold the steps"));
    // The chevron turns in an animation, so its end value of 1 has to be waited for; the rows are
    // there right after the click.
    EXPECT_TRUE(::velmor::test::waitFor([&] { return fold->turn() == 1; }, 5000));  // the chevron points down
    const auto rows = trail->rows();
    EXPECT_EQ(rows[0]->symbol(), QStringLiteral("terminal"));
    EXPECT_EQ(rows[1]->symbol(), QStringLiteral("xmark"));
    // A failure overrides the icon of the step's kind: step 1 is a Read step, yet it shows the
    // cross and not "doc.text".
    EXPECT_EQ(rows[1]->iconColour(), QColor("#F4505E"));
    EXPECT_EQ(rows[1]->endMark(), QStringLiteral("xmark"));
    EXPECT_EQ(rows[0]->endMark(), QStringLiteral("checkmark"));
    EXPECT_FALSE(rows[2]->current());
    EXPECT_FALSE(rows[2]->shimmers());
    // Without an end the step gets neither a check mark nor a cross, as nothing tells how it went.
    EXPECT_EQ(rows[2]->endMark(), QString());
    EXPECT_EQ(rows[3]->endMark(), QStringLiteral("checkmark"));
    EXPECT_EQ(rows[3]->endText(), QString());  // "old-": no duration

    fold->click();
    EXPECT_FALSE(trail->unfolded());
    // The rows are gone from the trail as soon as it is folded, without waiting for an animation.
    EXPECT_TRUE(trail->rows().empty());
}

TEST(StepTrail, RowsMoveInUnlessMotionIsReduced) {
    for (bool reduce : {false, true}) {
        QWidget host;
        auto* trail = new VelmorChatTrail(&host);
        // The choice is handed over as a function and before the first steps, so that every motion
        // in this round follows it.
        trail->setReduceMotion([reduce] { return reduce; });
        trail->set(steps(1), true, std::nullopt);
        host.show();
        // The first step is on screen before the second is added, so "s1" is a row that joins a
        // trail already shown.
        QApplication::processEvents();
        trail->set(steps(2), true, std::nullopt);
        VelmorTrailRow* fresh = trail->row("s1");
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(motion(fresh)) << reduce;
        // No events have been processed since the row was added, so the effect still has its
        // starting look: fully transparent and, unless motion is reduced, one row height away from
        // its place.
        EXPECT_EQ(motion(fresh)->look().opacity, 0) << reduce;
        EXPECT_EQ(motion(fresh)->look().dy, reduce ? 0 : VelmorTrailRow::kHeight) << reduce;
        EXPECT_EQ(trail->lastCurve().ms, reduce ? 200 : 320);
        // The effect is taken off the row when the motion ends, so a missing effect is the sign
        // that the row has settled.
        EXPECT_TRUE(::velmor::test::waitFor([&] { return !fresh->graphicsEffect(); }, 5000)) << reduce;

        // A row that leaves fades out where it stood.
        trail->set({step(1)}, true, std::nullopt);
        // The row is forgotten at once by its id; what still fades is a separate label found by
        // its object name.
        EXPECT_FALSE(trail->row("s0"));
        EXPECT_TRUE(trail->findChild<QLabel*>(QStringLiteral("leavingStep")));

        // The fold eases over 0.2 s under reduce motion, else with a spring.
        trail->set(steps(2), false, std::nullopt);
        trail->toggle();
        EXPECT_EQ(trail->lastCurve().ms, reduce ? 200 : VelmorChatMotion::kSpringMs) << reduce;
        // Qt reports the type Custom for a curve that runs on a function of its own, which is how
        // the spring can be told from the built-in easing.
        EXPECT_EQ(trail->lastCurve().easing.type(), reduce ? QEasingCurve::InOutQuad : QEasingCurve::Custom)
            << reduce;
    }
}

TEST(LiveReplyThinking, LongThinkingScrollsInsideItsFold) {
    VelmorLiveReplyView view({});
    auto m = VelmorChatMessage::make(VelmorChatMessage::Role::Velmor, "", {},
                                     VelmorChatMessage::State::Streaming, WallClock::now());
    // Sixty lines cannot fit into a height of 180, which would leave 3 pixels for each, so the
    // scroll bar must get a range.
    std::string thinking;
    for (int i = 0; i < 60; ++i) thinking += "A thought on line " + std::to_string(i) + ".\n";
    m.thinking = thinking;
    view.resize(600, 800);
    view.set(m, std::nullopt, std::nullopt);
    view.show();
    QToolButton* fold = view.thinkingButton();
    EXPECT_EQ(fold->text(), QStringLiteral("Show its thinking"));
    EXPECT_TRUE(view.thinkingScroll()->isHidden());
    fold->click();
    EXPECT_EQ(fold->text(), QStringLiteral("Hide its thinking"));
    // isVisible is true only when the parents are shown too, so it depends on view.show() above.
    // isHidden asks about the widget's own flag alone.
    ASSERT_TRUE(view.thinkingScroll()->isVisible());
    // The layout and the scroll bar's range settle through events; without this the height and
    // maximum below could still be those from before the click.
    QApplication::processEvents();
    // All of it is there, in a view of at most 180 that scrolls.
    EXPECT_EQ(view.thinkingText()->text().toStdString(), thinking);
    EXPECT_LE(view.thinkingScroll()->height(), 180);
    EXPECT_GT(view.thinkingScroll()->verticalScrollBar()->maximum(), 0);
    fold->click();
    EXPECT_TRUE(view.thinkingScroll()->isHidden());

    // Thinking that is present but empty counts as none: the button goes away along with the fold.
    m.thinking = "";
    view.set(m, std::nullopt, std::nullopt);
    EXPECT_TRUE(fold->isHidden());
}

// isNew is called on the class, so what it remembers passes from one call to the next and the
// order of these lines is part of the test.
TEST(FreshText, EachParagraphKeyIsNewOncePerReply) {
    // 36 characters is the length of a written UUID; the paragraph's number follows after a dash.
    const std::string a(36, 'a'), b(36, 'b');
    EXPECT_TRUE(VelmorFreshText::isNew(a + "-0"));
    EXPECT_FALSE(VelmorFreshText::isNew(a + "-0"));
    EXPECT_TRUE(VelmorFreshText::isNew(a + "-1"));
    EXPECT_TRUE(VelmorFreshText::isNew(b + "-0"));  // another reply forgets the first
    // Only one reply is remembered at a time: the key with b pushed out those with a, so the same
    // key that was refused above is new again.
    EXPECT_TRUE(VelmorFreshText::isNew(a + "-0"));
    EXPECT_TRUE(VelmorFreshText::isNew("short"));  // its own prefix
    EXPECT_FALSE(VelmorFreshText::isNew("short"));
}

TEST(LiveReplyWords, NewParagraphsFadeInOnceAndCodeLinksToFiles) {
    test::TempFolder dir{"velmor-live-words"};
    std::filesystem::create_directories(dir.path() + "/notes");
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before the view looks for it.
    std::ofstream(dir.path() + "/notes/plan.md") << "x";
    std::vector<QString> links;
    // Both functions hold references to locals, so the folder and the list are declared before the
    // view and outlive it.
    VelmorLiveReplyView view({.link = [&](const QString& l) { links.push_back(l); },
                              .root = [&]() -> std::optional<std::string> { return dir.path(); }});
    auto m = VelmorChatMessage::make(VelmorChatMessage::Role::Velmor, "", {},
                                     VelmorChatMessage::State::Streaming, WallClock::now());
    // A paragraph counts as fading while its text view carries a graphics effect, so this gives
    // the number at this moment and not a total.
    auto faded = [&] {
        int n = 0;
        for (auto* t : view.findChildren<VelmorTextView*>()) n += t->graphicsEffect() ? 1 : 0;
        return n;
    };
    m.text = "First paragraph.";
    view.set(m, std::nullopt, std::nullopt);
    EXPECT_EQ(faded(), 1);
    // The same paragraph growing, and the tail kept as a piece: no second fade.
    m.text = "First paragraph, longer.";
    view.set(m, std::nullopt, std::nullopt);
    // No events have run since the first set, so the fade had no chance to end by itself; setting
    // the longer text must leave the paragraph without one.
    EXPECT_EQ(faded(), 0);
    // The blank line starts a second paragraph. The first one stays the same paragraph and must
    // not fade again.
    m.text = "First paragraph, longer.\n\nSee `notes/plan.md` now";
    view.set(m, std::nullopt, std::nullopt);
    EXPECT_EQ(faded(), 1);  // only the new one
    QStringList anchors;
    // A fragment is a run of text in one format, so an anchor's fragment holds just the linked
    // words: "notes/plan.md" without the "See" and "now" around it.
    for (auto* t : view.findChildren<VelmorTextView*>())
        for (QTextBlock b = t->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isAnchor()) anchors << it.fragment().text();
    EXPECT_EQ(anchors, QStringList{"notes/plan.md"});
}

TEST(Arrival, EachKeyArrivesOnceUntilSixtyFourOthersHave) {
    for (bool reduce : {false, true}) {
        // Arrivals are remembered beyond one round of the loop, so each round needs its own key;
        // with a shared one the second play would return false.
        const std::string key = std::string("bubble-") + (reduce ? "r" : "m");
        QWidget row;
        ASSERT_TRUE(VelmorArrival::play(&row, key, true, reduce));
        ASSERT_TRUE(motion(&row));
        EXPECT_EQ(motion(&row)->look().opacity, 0);
        EXPECT_EQ(motion(&row)->look().scale, reduce ? 1 : 0.96);
        EXPECT_EQ(motion(&row)->look().dy, reduce ? 0 : 14);
        EXPECT_TRUE(::velmor::test::waitFor([&] { return !row.graphicsEffect(); }, 5000));
        QWidget again;
        // The key decides, not the widget: a new widget with a known key gets no effect and stands
        // in its place at once.
        EXPECT_FALSE(VelmorArrival::play(&again, key, true, reduce));
        EXPECT_FALSE(again.graphicsEffect());
    }
    QWidget reply;
    VelmorArrival::play(&reply, "a-reply", false, false);
    // With the third argument false, the start has neither the 0.96 scale nor the 14 offset seen
    // above, although motion is not reduced here.
    EXPECT_EQ(motion(&reply)->look(), (VelmorMotionEffect::Look{0, 1, 0}));
    // Sixty-four other keys push "a-reply" out of the memory, so a widget built for it later
    // arrives as if new. Each widget here is gone by the end of its round, but its key still
    // counts.
    for (int i = 0; i < 64; ++i) {
        QWidget other;
        VelmorArrival::play(&other, "other-" + std::to_string(i), false, true);
    }
    QWidget rebuilt;
    EXPECT_TRUE(VelmorArrival::play(&rebuilt, "a-reply", false, false));
}

}  // namespace
}  // namespace velmor
