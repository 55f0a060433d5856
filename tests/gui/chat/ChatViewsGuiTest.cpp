// The chat page's views offscreen over a real thread model wired to fakes: the composer's keys and
// fading copy, the queued line, the live reply as it streams, the folded step trail, following
// the newest line, link handling and the select-text layer.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>
#include <fstream>
#include <optional>

#include "Velmor/chat/VelmorChatFocus.h"
#include "Velmor/chat/VelmorChatModel.h"
#include "Velmor/chat/VelmorSelectText.h"
#include "Velmor/chatview/VelmorAgentFolderLine.h"
#include "Velmor/chatview/VelmorBackToNewest.h"
#include "Velmor/chatview/VelmorChatComposer.h"
#include "Velmor/chatview/VelmorChatField.h"
#include "Velmor/chatview/VelmorChatMore.h"
#include "Velmor/chatview/VelmorChatPage.h"
#include "Velmor/chatview/VelmorChatTrail.h"
#include "Velmor/chatview/VelmorLiveReplyView.h"
#include "Velmor/chatview/VelmorReadOnlyTextView.h"
#include "Velmor/chatview/VelmorSelectTextLayer.h"
#include "Velmor/chatview/VelmorThreadColumn.h"
#include "Velmor/chatview/VelmorThreadView.h"
#include "Velmor/chatview/VelmorTrailFold.h"
#include "Velmor/sheet/VelmorAfterMotion.h"
#include "Velmor/sheet/VelmorPageVisits.h"
#include "Velmor/summary/VelmorTimeline.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorAppTheme.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "VelmorBuildPaths.h"
#include "tests/gui/TextRoom.h"
#include "tests/gui/chat/ChatViewsFixture.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using Page = VelmorChatPage;

TEST_F(ChatViews, ReturnSendsShiftReturnBreaksTheLineAndTheSentTextFades) {
    field()->setFocus();
    type("hi");
    QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
    type("there");
    EXPECT_EQ(composer.draft(), "hi\nthere");
    EXPECT_TRUE(link.turns.empty());

    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_EQ(link.turns.size(), 1u);
    EXPECT_EQ(link.turns[0]["text"], "hi\nthere");
    EXPECT_EQ(field()->toPlainText(), "");
    QLabel* leaving = page->composer()->leaving();
    EXPECT_TRUE(leaving->isVisible());
    EXPECT_EQ(leaving->text(), "hi\nthere");
    EXPECT_TRUE(::velmor::test::waitFor([&] { return !leaving->isVisible(); }, 2000));

    // While the answer runs: stop shows, the microphone goes, and send comes with a typed word.
    EXPECT_TRUE(page->composer()->stopButton()->isVisible());
    EXPECT_FALSE(page->composer()->micButton()->isVisible());
    EXPECT_FALSE(page->composer()->sendButton()->isVisible());
    type("x");
    EXPECT_TRUE(page->composer()->sendButton()->isVisible());
    EXPECT_EQ(page->composer()->sendButton()->toolTip(), "Send when Velmor finishes (↩)");
    QTest::keyClick(field(), Qt::Key_Return);
    settle();
    ASSERT_TRUE(thread->queued());
    EXPECT_TRUE(page->composer()->queuedLine()->isVisible());

    // Ctrl+Return is not the field's: nothing is sent or broken.
    type("y");
    QTest::keyClick(field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(composer.draft(), "y");
}

// The island and the settings follow the chat model's changed(): a keystroke must not send it,
// while the composer still follows the draft and a real change still goes out.
TEST_F(ChatViews, KeystrokesReachTheComposerAloneAndAShownChangeReachesEveryone) {
    QSignalSpy modelChanged(model.get(), &VelmorChatModel::changed);
    QSignalSpy stateChanged(&composer, &ChatComposerState::changed);
    QToolButton* send = page->composer()->sendButton();
    field()->setFocus();
    EXPECT_FALSE(send->isEnabled());
    type("many keys of one draft");
    QTest::keyClick(field(), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(composer.draft(), "many keys of one draf");
    EXPECT_TRUE(send->isEnabled());
    // Words put in the draft from elsewhere (voice, a message given back) show in the field.
    composer.setDraft("given back");
    EXPECT_EQ(field()->toPlainText(), "given back");
    composer.setDraft("");
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(modelChanged.count(), 0);
    EXPECT_EQ(stateChanged.count(), 0);

    composer.setProblem(std::string(VelmorChatModel::kLimitProblem));
    EXPECT_EQ(modelChanged.count(), 1);
    model->setInstalled(false);
    EXPECT_EQ(modelChanged.count(), 2);
    EXPECT_FALSE(send->isEnabled());
}

TEST_F(ChatViews, TwoQuickSendsKeepTheSecondFadingCopy) {
    field()->setFocus();
    type("one");
    QTest::keyClick(field(), Qt::Key_Return);
    type("two");
    QTest::keyClick(field(), Qt::Key_Return);  // queued behind the first
    QLabel* leaving = page->composer()->leaving();
    EXPECT_EQ(leaving->text(), "two");
    // Both fades run; the first one's end leaves the second copy showing, the second's hides it.
    const auto fades = page->composer()->findChildren<QVariantAnimation*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(fades.size(), 2);
    std::optional<bool> shownAfterTheFirst;
    QObject::connect(fades[0], &QAbstractAnimation::finished, leaving,
                     [&] { shownAfterTheFirst = leaving->isVisible(); });
    VELMOR_WAIT_TRUE(shownAfterTheFirst.has_value(), 5000);
    EXPECT_TRUE(*shownAfterTheFirst);
    VELMOR_WAIT_TRUE(!leaving->isVisible(), 5000);
}

TEST_F(ChatViews, TheLiveReplyStreamsWithItsStatusAndFoldsItsSteps) {
    thread->send("look", {}, false);
    settle();
    auto* view = page->threadView();
    event("thinking", {{"text", "hmm"}});
    settle();
    VelmorLiveReplyView* live = view->liveReply();
    ASSERT_TRUE(live);
    wall += 4s;
    live->tick();
    EXPECT_TRUE(live->statusLine()->isVisible());
    EXPECT_TRUE(live->statusLine()->text().startsWith("Thinking…"));

    event("step", {{"step", {{"id", "s1"}, {"kind", "command"}, {"tool", "Bash"}, {"target", "ls"}}}});
    event("text", {{"text", "Here is the list."}});
    clock.advance(0.1);
    settle();
    EXPECT_TRUE(live->trail()->foldButton()->isHidden());  // no fold while it runs
    ASSERT_EQ(live->trail()->shownLines().size(), 1);      // the one running row
    event("stepEnd", {{"step", {{"id", "s1"}, {"kind", "command"}, {"tool", "Bash"}, {"target", "ls"}}}});
    settle();

    // Once the runner has the lines, they show as the day's rows and the live rows go.
    runner.days[today()] = {
        test::line("agent-u", "user", "look", "agent"),
        test::line("agent-r", "velmor", "Here is the list.", "agent", std::string("agent-u"))};
    event("ended", {{"reason", "done"}, {"text", "Here is the list."}});
    clock.advance(1);
    settle();
    EXPECT_FALSE(view->liveReply());
    const auto keys = view->rowKeys();
    EXPECT_TRUE(
        std::any_of(keys.begin(), keys.end(), [](auto& k) { return k.rfind("entry:agent-r", 0) == 0; }));
}

TEST_F(ChatViews, StopEndsTheReplyWithStopped) {
    thread->send("long one", {}, false);
    event("text", {{"text", "Part"}});
    clock.advance(0.1);
    settle();
    page->composer()->stopButton()->click();
    ASSERT_FALSE(link.stops.empty());
}

// The live user rows by key, for the message sent now.
std::vector<std::string> liveUserKeys(const VelmorThreadView& view) {
    std::vector<std::string> found;
    for (const auto& key : view.rowKeys())
        if (key.rfind("live-user:", 0) == 0) found.push_back(key);
    return found;
}

// How many labels of `widget` show `text`, whole.
int shownTimes(QWidget* widget, const QString& text) {
    int times = 0;
    for (auto* l : widget->findChildren<QLabel*>())
        if (l->isVisibleTo(widget) && l->text() == text) ++times;
    return times;
}

// The helper could not keep the person's words: the bubble stays where it was sent with why, and
// "Try again" sends the same bubble once, its words out of the composer.
TEST_F(ChatViews, AMessageTheHelperCouldNotSaveStaysWithWhyAndGoesAgainOnce) {
    const std::string notSaved = "Velmor could not save this message: the disk is full.";
    // Words a bubble narrower than the line under it wraps.
    const std::string typed = "please keep the blue kettle list";
    const QString shown = QString::fromStdString(typed);
    runner.days[today()] = {test::line("agent-u0", "user", typed, "agent"),
                            test::line("agent-r0", "velmor", "Kept.", "agent", std::string("agent-u0"))};
    thread->reloadToday();
    link.turnAnswer = std::optional<std::string>(notSaved);
    field()->setFocus();
    type(shown);
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_EQ(link.turns.size(), 1u);
    auto* view = page->threadView();
    VELMOR_WAIT_TRUE(liveUserKeys(*view).size() == 1u && liveUserKeys(*view)[0].ends_with(":unsent"), 5000);
    EXPECT_FALSE(thread->running());
    EXPECT_EQ(field()->toPlainText(), shown);  // nothing lost: the words to edit
    QWidget* row = view->row(liveUserKeys(*view)[0]);
    ASSERT_TRUE(row);
    // The bubble with the words (the earlier kept line with the same words is its own row), the
    // sentence beside it and no reply row saying it again.
    EXPECT_EQ(shownTimes(row, shown), 1);
    // Whole in its bubble, however the line under it is laid out.
    auto* bubble = row->findChild<QWidget*>("bubble");
    ASSERT_TRUE(bubble);
    auto* label = bubble->findChild<QLabel*>();
    VELMOR_WAIT_TRUE(label->height() >= label->heightForWidth(label->width()), 5000);
    EXPECT_GT(label->heightForWidth(label->width()), label->fontMetrics().lineSpacing());  // it does wrap
    auto* why = row->findChild<QLabel*>("notSentLine");
    ASSERT_TRUE(why);
    EXPECT_EQ(why->text().toStdString(), notSaved);
    EXPECT_EQ(why->textFormat(), Qt::PlainText);
    EXPECT_EQ(shownTimes(view, QString::fromStdString(notSaved)), 1);
    EXPECT_FALSE(view->liveReply());
    auto* again = row->findChild<VelmorInkLink*>("sendAgainLink");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEnabled());
    if (const char* folder = std::getenv("VELMOR_CHAT_SHOTS")) {
        const QPalette before = QApplication::palette();
        QApplication::setPalette(VelmorAppTheme::palette());
        // Once the bubble has arrived (faded in).
        auto arrived = [row] {
            for (auto* w : row->findChildren<QWidget*>())
                if (w->graphicsEffect()) return false;
            return true;
        };
        VELMOR_WAIT_TRUE(arrived(), 5000);
        settle();
        page->grab().save(QString::fromUtf8(folder) + "/message-not-saved.png");
        QApplication::setPalette(before);
    }

    // While no folder is chosen it cannot go: the link shows, disabled.
    auto held = top;
    top.reset();
    view->rebuild();
    ASSERT_EQ(liveUserKeys(*view).size(), 1u);
    auto* heldLink = view->row(liveUserKeys(*view)[0])->findChild<VelmorInkLink*>("sendAgainLink");
    ASSERT_TRUE(heldLink);
    EXPECT_FALSE(heldLink->isEnabled());
    thread->sendAgain();
    EXPECT_EQ(link.turns.size(), 1u);
    top = held;
    view->rebuild();
    ASSERT_EQ(liveUserKeys(*view).size(), 1u);
    again = view->row(liveUserKeys(*view)[0])->findChild<VelmorInkLink*>("sendAgainLink");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEnabled());

    // Space is back: the same bubble goes, the composer empties and the words are sent once.
    link.turnAnswer = std::optional<std::string>{};
    again->click();
    ASSERT_EQ(link.turns.size(), 2u);
    EXPECT_EQ(link.turns[1]["text"], typed);
    EXPECT_TRUE(thread->running());
    EXPECT_EQ(composer.draft(), "");
    VELMOR_WAIT_TRUE(liveUserKeys(*view).size() == 1u && !liveUserKeys(*view)[0].ends_with(":unsent"), 5000);
    QWidget* sent = view->row(liveUserKeys(*view)[0]);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->findChild<QLabel*>("notSentLine"));
    EXPECT_FALSE(sent->findChild<VelmorInkLink*>("sendAgainLink"));
    EXPECT_EQ(shownTimes(view, QString::fromStdString(notSaved)), 0);
}

TEST(ChatTrail, RunningShowsTheNewestSixAndAFinishedOneFolds) {
    const auto t0 = std::chrono::system_clock::now();
    std::vector<VelmorChatStep> steps;
    for (int i = 0; i < 9; ++i) {
        VelmorChatStep s;
        s.id = "s" + std::to_string(i);
        s.kind = VelmorToolKind::Read;
        s.text = "Read file " + std::to_string(i);
        s.started = t0;
        s.ended = t0 + 2s;
        steps.push_back(s);
    }
    VelmorChatTrail trail;
    trail.set(steps, true, std::nullopt);
    auto lines = trail.shownLines();
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], "3 earlier steps");
    EXPECT_EQ(VelmorChatTrail::earlier(1), "1 earlier step");

    steps[8].failed = true;
    trail.set(steps, false, QString("12 s"));
    lines = trail.shownLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "12 s  · Read 9 files · 1 failed");
    EXPECT_TRUE(trail.foldButton()->failedDot());
    trail.foldButton()->click();
    EXPECT_EQ(trail.shownLines().size(), 10);
    EXPECT_EQ(trail.foldButton()->toolTip(), "Fold the steps");
    trail.foldButton()->click();
    EXPECT_EQ(trail.shownLines().size(), 1);
}

TEST(LiveReply, StatusLineByTheSecond) {
    const auto since = std::chrono::system_clock::now();
    using V = VelmorLiveReplyView;
    struct Case {
        std::optional<std::string> status;
        std::optional<std::chrono::milliseconds> after;  // none: no since
        bool textEmpty;
        std::optional<QString> line;
    } cases[] = {
        {std::nullopt, 2900ms, true, std::nullopt},
        {std::nullopt, 3000ms, true, "Thinking… 3 s"},
        {std::nullopt, 44s, true, "Thinking… 44 s"},
        {std::nullopt, 45s, true,
         "Thinking… 45 s. This is taking longer than usual: you can wait, or stop it."},
        {"Reading notes.md…", 0ms, false, "Reading notes.md… 0 s"},
        {"Reading…", -5s, true, "Reading… 0 s"},
        {std::nullopt, -5s, true, std::nullopt},
        {std::nullopt, 10s, false, std::nullopt},
        {"Saving…", std::nullopt, true, "Saving…"},
        {std::nullopt, std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<V::TimePoint> s;
        if (c.after) s = since;
        const auto now = since + c.after.value_or(0ms);
        EXPECT_EQ(V::statusText(c.status, s, c.textEmpty, now), c.line) << c.status.value_or("-");
    }
}

TEST(LiveReply, ALongStreamIsParsedPieceByPiece) {
    VelmorLiveReplyView view({});
    VelmorChatMessage m =
        VelmorChatMessage::make(VelmorChatMessage::Role::Velmor, "", {}, VelmorChatMessage::State::Streaming,
                                std::chrono::system_clock::now());
    std::string full;
    for (int p = 0; p < 200; ++p) full += "Paragraph " + std::to_string(p) + " has some words in it.\n\n";
    int updates = 0;
    for (std::size_t i = 0; i < full.size(); i += 5) {
        m.text = full.substr(0, i + 5);
        view.set(m, std::nullopt, std::nullopt);
        ++updates;
    }
    // Each update parses the open tail and at most one newly closed piece, never the whole text.
    EXPECT_LE(view.parses(), 2 * updates);
    EXPECT_GE(view.pieces(), 100);
    EXPECT_EQ(VelmorLiveReplyView::stableEnd("a\n\nb"), 3u);
    EXPECT_EQ(VelmorLiveReplyView::stableEnd("```\na\n\nb"), 0u);  // inside an open fence
    EXPECT_EQ(VelmorLiveReplyView::stableEnd("```\na\n```\n\nb"), 11u);
}

TEST_F(ChatViews, TheThreadFollowsTheNewestLineUntilTheReaderScrollsUp) {
    std::vector<VelmorEntry> lines;
    for (int i = 0; i < 60; ++i)
        lines.push_back(test::line("m-" + std::to_string(i), i % 2 ? "velmor" : "user",
                                   "Line number " + std::to_string(i)));
    runner.days[today()] = lines;
    thread->reloadAll();
    settle();
    auto* view = page->threadView();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(::velmor::test::waitFor([&] { return bar->value() == bar->maximum(); }, 2000));
    EXPECT_TRUE(view->following());

    bar->setValue(bar->maximum() / 2);
    EXPECT_FALSE(view->following());
    const int before = bar->value();
    runner.days[today()].push_back(test::line("m-new", "velmor", "A new line at the end"));
    thread->reloadToday();
    settle();
    EXPECT_EQ(bar->value(), before);  // the reader keeps their place

    // An older day put above keeps the row the reader looks at where it was.
    std::vector<VelmorEntry> older;
    for (int i = 0; i < 30; ++i)
        older.push_back(test::line("o-" + std::to_string(i), "user", "Older " + std::to_string(i)));
    runner.days[VelmorDayKeys::dayKey(wall - std::chrono::hours(24 * 2))] = older;
    QWidget* anchor = view->row("entry:m-30:" + std::to_string(std::hash<std::string>{}("Line number 30")));
    ASSERT_TRUE(anchor);
    bar->setValue(anchor->y());
    const int offset = anchor->y() - bar->value();
    thread->showOlder();
    settle();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(anchor->y() - bar->value(), offset);
    EXPECT_FALSE(view->following());
}

// A reader scrolled up keeps the row at the top of the view exactly where it was, while the rows
// around it are made and as new lines arrive below, at every height of the view.
TEST_F(ChatViews, AReaderScrolledUpKeepsTheirPlaceAsRowsAreMadeAndLinesArrive) {
    // Lines whose made rows are taller or shorter than their estimates: long unbroken sentences,
    // and short ones broken by empty lines.
    auto text = [](int i) {
        std::string t = "Line " + std::to_string(i) + ":";
        if (i % 3 == 0)
            for (int w = 0; w < 20 + (i * 7) % 60; ++w) t += " word";
        else
            for (int w = 0; w < i % 5; ++w) t += "\n\nbit";
        return t;
    };
    std::vector<VelmorEntry> lines;
    for (int i = 0; i < 160; ++i)
        lines.push_back(test::line("m-" + std::to_string(i), i % 2 ? "velmor" : "user", text(i)));
    runner.days[today()] = lines;
    thread->reloadAll();
    settle();
    int n = 0;
    for (const int height : {160, 220, 300, 348, 420, 700}) {
        SCOPED_TRACE(height);
        VelmorThreadView view({.thread = thread.get(), .now = [this] { return wall; }});
        view.resize(816, height);
        view.show();
        QScrollBar* bar = view.verticalScrollBar();
        // Settled: no row is made and nothing moves over a few turns.
        auto settled = [&] {
            int still = 0;
            auto last = std::tuple(view.builtRows(), bar->value(), bar->maximum());
            return QTest::qWaitFor(
                [&] {
                    QApplication::processEvents();
                    const auto now = std::tuple(view.builtRows(), bar->value(), bar->maximum());
                    still = now == last ? still + 1 : 0;
                    last = now;
                    return still >= 5;
                },
                10000);
        };
        ASSERT_TRUE(settled());
        ASSERT_TRUE(view.following());
        // The row at the top of the view and its offset, as the reader left it.
        auto place = [&](int at) {
            for (const auto& key : view.rowKeys()) {
                QWidget* w = view.row(key);
                if (w && w->geometry().bottom() >= at) return std::pair(w, w->y() - at);
            }
            return std::pair<QWidget*, int>(nullptr, 0);
        };
        // The reader moves up by a wheel's step at a time from a few places; at each, rows are made
        // around the view and a new line arrives.
        for (const int from : {bar->maximum() - 30, bar->maximum() / 2, bar->maximum() / 5}) {
            bar->setValue(from);
            ASSERT_TRUE(settled());
            for (int step = 0; step < 4; ++step) {
                // The place the reader scrolls to, as they see the rows before the step.
                const int at = std::max(0, bar->value() - 40);
                const auto [top, offset] = place(at);
                ASSERT_TRUE(top);
                bar->setValue(at);
                ASSERT_FALSE(view.following());
                ASSERT_TRUE(settled());
                EXPECT_EQ(top->y() - bar->value(), offset) << "as the rows around " << at << " were made";
                runner.days[today()].push_back(test::line("new-" + std::to_string(n), "velmor", text(n)));
                ++n;
                thread->reloadToday();
                ASSERT_TRUE(settled());
                EXPECT_EQ(top->y() - bar->value(), offset) << "after a new line, read from " << at;
            }
        }
        // A turn below the reader: the person's line, the reply as it streams, and its lines once
        // the turn ends.
        for (const int up : {height, height * 3 / 2}) {
            // From far above, down to near the newest line where no row is made yet; the place
            // as the reader sees it once the rows around it are made.
            bar->setValue(bar->maximum() / 5);
            ASSERT_TRUE(settled());
            const int from = bar->maximum() - up;
            bar->setValue(from);
            ASSERT_TRUE(settled());
            ASSERT_FALSE(view.following());
            const auto [top, offset] = place(bar->value());
            ASSERT_TRUE(top);
            const std::string id = "turn-" + std::to_string(n++);
            thread->send("look " + id, {}, false);
            ASSERT_TRUE(settled());
            EXPECT_EQ(top->y() - bar->value(), offset) << "as the person's line arrived, read from " << from;
            std::string reply;
            for (int piece = 0; piece < 6; ++piece) {
                reply += "Here is a piece of the answer, long enough to wrap in a narrow column. ";
                event("text", {{"text", reply}});
                ASSERT_TRUE(settled());
                EXPECT_EQ(top->y() - bar->value(), offset) << "as the reply grew, read from " << from;
            }
            runner.days[today()].push_back(test::line(id + "-u", "user", "look " + id, "agent"));
            runner.days[today()].push_back(test::line(id + "-r", "velmor", reply, "agent", id + "-u"));
            event("ended", {{"reason", "done"}, {"text", reply}});
            clock.advance(1);
            ASSERT_TRUE(settled());
            EXPECT_EQ(top->y() - bar->value(), offset) << "as the turn ended, read from " << from;
        }
    }
}

// A wall time on today's local date at the given hour, and its line time as the runner writes it.
std::chrono::system_clock::time_point atHour(std::chrono::system_clock::time_point day, int hour) {
    const std::time_t t = std::chrono::system_clock::to_time_t(day);
    std::tm local{};
    localtime_r(&t, &local);
    local.tm_hour = hour;
    local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}
std::string lineTime(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return out;
}

TEST_F(ChatViews, TheDayShowsTheTimelinesMomentsByTime) {
    using Kind = VelmorTimelineLine::Kind;
    runner.days[today()] = {
        test::line("u-1", "user", "What is on today?", "", {}, lineTime(atHour(wall, 9))),
        test::line("a-1", "velmor", "Tea at ten.", "ask", "u-1", lineTime(atHour(wall, 11)))};
    timeline->add(Kind::Reminder, "Stretch", "r-1", atHour(wall, 10));
    thread->reloadAll();
    settle();
    auto shown = [&] {
        std::vector<std::string> out;
        for (const auto& key : page->threadView()->rowKeys())
            if (key.rfind("entry:", 0) == 0 || key.rfind("moment:", 0) == 0)
                out.push_back(key.substr(0, key.find(':', key.find(':') + 1)));
        return out;
    };
    EXPECT_EQ(shown(), (std::vector<std::string>{"entry:u-1", "moment:r-1", "entry:a-1"}));
    QWidget* reminder = page->threadView()->row("moment:r-1");
    ASSERT_TRUE(reminder);
    bool said = false;
    for (auto* l : reminder->findChildren<QLabel*>()) said = said || l->text() == "A reminder: Stretch";
    EXPECT_TRUE(said);
    EXPECT_TRUE(reminder->findChildren<VelmorInkLink*>().isEmpty());

    // A moment added while the page shows lands in its place; a report's offers Open Today.
    timeline->add(Kind::Report, "Weekly notes", "rep-1", atHour(wall, 12));
    ASSERT_TRUE(
        ::velmor::test::waitFor([&] { return page->threadView()->row("moment:rep-1") != nullptr; }, 5000));
    EXPECT_EQ(shown().back(), "moment:rep-1");
    auto links = page->threadView()->row("moment:rep-1")->findChildren<VelmorInkLink*>();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.front()->text(), QStringLiteral("Open Today"));
    links.front()->click();
    EXPECT_EQ(todayOpened, 1);
}

TEST_F(ChatViews, ALongDayMakesOnlyTheRowsNearTheView) {
    std::vector<VelmorEntry> lines;
    for (int i = 0; i < 600; ++i)
        lines.push_back(test::line("m-" + std::to_string(i), i % 2 ? "velmor" : "user",
                                   "Line " + std::to_string(i), i % 2 ? "ask" : ""));
    runner.days[today()] = lines;
    thread->reloadAll();
    settle();
    auto* view = page->threadView();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_TRUE(
        ::velmor::test::waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 2000));
    auto made = [&](int i) {
        const std::string text = "Line " + std::to_string(i);
        QWidget* slot =
            view->row("entry:m-" + std::to_string(i) + ":" + std::to_string(std::hash<std::string>{}(text)));
        return slot && !slot->findChildren<QWidget*>().isEmpty();
    };
    EXPECT_TRUE(made(599));
    EXPECT_FALSE(made(0));
    EXPECT_LT(view->builtRows(), 80);

    // Read from the top: its rows are made and those at the far end let go.
    bar->setValue(0);
    EXPECT_TRUE(::velmor::test::waitFor([&] { return made(0) && made(1); }, 2000));
    EXPECT_TRUE(::velmor::test::waitFor([&] { return !made(599); }, 2000));
    EXPECT_LT(view->builtRows(), 80);
    EXPECT_FALSE(view->following());
}

// A soak's day grows by a question and its answer a turn while the reader follows the newest:
// the rows scrolled far above are let go as they go, so the widgets stay bounded by the view.
TEST_F(ChatViews, TurnAfterTurnTheRowsMadeStayBoundedByTheView) {
    std::vector<VelmorEntry> lines;
    auto* view = page->threadView();
    int most = 0;
    for (int turn = 0; turn < 150; ++turn) {
        lines.push_back(
            test::line("q-" + std::to_string(turn), "user", "Question " + std::to_string(turn), ""));
        lines.push_back(test::line("a-" + std::to_string(turn), "velmor",
                                   "Answer " + std::to_string(turn) + " stands here.", "ask"));
        runner.days[today()] = lines;
        thread->reloadAll();
        settle();
        most = std::max(most, view->builtRows());
    }
    EXPECT_TRUE(view->following());
    EXPECT_LT(most, 80);
    EXPECT_LT(view->builtRows(), 80);
    // What stays made is what a scroll or two up would reach: the rows from four views up on are
    // let go, so the day's growth costs no widgets.
    auto* column = qobject_cast<VelmorThreadColumn*>(view->widget());
    ASSERT_TRUE(column);
    const int screen = view->viewport()->height();
    const int top = view->verticalScrollBar()->value();
    for (std::size_t at : column->madeRows()) {
        if (column->keyOf(at).rfind("entry:", 0) != 0) continue;
        EXPECT_GE(column->placeOf(at).bottom(), top - 4 * screen) << column->keyOf(at);
    }
}

// A widget under a style sheet keeps rule caches of its own, a few KB, for as long as it lives; a
// day's rows made near the view would hold megabytes of them. The thread, its bar and its rows are
// drawn by the plain style.
TEST_F(ChatViews, TheThreadAndItsRowsAreDrawnWithoutAStyleSheet) {
    std::vector<VelmorEntry> lines;
    for (int i = 0; i < 40; ++i)
        lines.push_back(
            test::line("m-" + std::to_string(i), i % 2 ? "velmor" : "user", "Line " + std::to_string(i)));
    runner.days[today()] = lines;
    thread->reloadAll();
    settle();
    auto* view = page->threadView();
    VELMOR_WAIT_TRUE(view->builtRows() > 10, 5000);
    QStringList styled;
    for (QWidget* w : view->findChildren<QWidget*>())
        if (QByteArray(w->style()->metaObject()->className()) == "QStyleSheetStyle")
            styled << QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName();
    EXPECT_TRUE(styled.isEmpty()) << styled.size() << " widgets, the first " << styled.value(0).toStdString();
}

TEST_F(ChatViews, TheThreadRemembersOnlyTheNotesItDrawsNow) {
    thread->reloadAll();
    settle();
    auto* view = page->threadView();
    // A long session: cards come and are dismissed one after another.
    for (int i = 0; i < 40; ++i) {
        thread->addCard({{"card", "order-refused"}, {"line", "Not that one " + std::to_string(i) + "."}}, {},
                        std::nullopt);
        view->rebuild();
        ASSERT_EQ(view->notesRemembered(), thread->notes().size()) << i;
        for (const auto& n : std::vector<VelmorNote>(thread->notes())) thread->dismiss(n.id);
        view->rebuild();
    }
    EXPECT_EQ(view->notesRemembered(), 0u);
    thread->addCard({{"card", "order-refused"}, {"line", "The one that stays."}}, {}, std::nullopt);
    view->rebuild();
    EXPECT_EQ(view->notesRemembered(), 1u);
}

TEST_F(ChatViews, BackToNewestShowsWhileTheReaderIsUpAndBringsThemDown) {
    std::vector<VelmorEntry> lines;
    for (int i = 0; i < 60; ++i)
        lines.push_back(test::line("m-" + std::to_string(i), "velmor", "Line number " + std::to_string(i)));
    runner.days[today()] = lines;
    thread->reloadAll();
    settle();
    auto* view = page->threadView();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_TRUE(
        ::velmor::test::waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 2000));
    VelmorBackToNewest* back = view->backToNewest();
    EXPECT_TRUE(back->isHidden());

    bar->setValue(bar->maximum() / 3);
    ASSERT_TRUE(back->isVisible());
    EXPECT_EQ(back->text(), "Back to newest");
    EXPECT_EQ(back->accessibleName(), "Back to the newest line");
    EXPECT_TRUE(view->rect().contains(back->geometry()));

    thread->send("are you there", {}, false);
    settle();
    EXPECT_EQ(back->text(), "Velmor is answering");
    EXPECT_EQ(back->accessibleName(), "Velmor is answering. Go to the newest line");
    EXPECT_EQ(back->toolTip(), "Go to the newest line");

    back->click();
    settle();
    EXPECT_TRUE(view->following());
    EXPECT_TRUE(::velmor::test::waitFor([&] { return back->isHidden(); }, 2000));  // after its fade
    EXPECT_TRUE(::velmor::test::waitFor([&] { return bar->value() == bar->maximum(); }, 2000));
}

TEST_F(ChatViews, AnAnswersSourcesFoldUnderIt) {
    VelmorEntry answer = test::line("m-a", "velmor", "You wrote it down yesterday.", "ask");
    answer.sources = {{"notes/shopping-list.md", 4}};
    runner.days[today()] = {test::line("m-q", "user", "what did I need?"), answer};
    thread->reloadAll();
    settle();
    auto* sources = page->threadView()->findChild<VelmorHowDoIKnow*>();
    ASSERT_TRUE(sources);
    sources->toggle();
    ASSERT_EQ(sources->rows().size(), 1);
    EXPECT_EQ(qobject_cast<QToolButton*>(sources->rows()[0])->text(), "your note “shopping list”");
    // No sheet behind this page: listed, not openable.
    EXPECT_FALSE(sources->rows()[0]->isEnabled());
}

TEST_F(ChatViews, TheComposerSaysWhereTheAIWorksAndOffersItsMenu) {
    VelmorChatComposer* c = page->composer();
    ASSERT_TRUE(c->workStrip());
    EXPECT_EQ(c->workStrip()->objectName(), "workStrip");
    EXPECT_TRUE(c->limitLine()->isVisible());
    EXPECT_FALSE(c->scratchLine()->isVisible());  // no folder named: nothing said
    // Given where the chat's own folder is, the first day says where it is and what it is for.
    Page::Deps withScratch = deps;
    withScratch.scratchFolder = QStringLiteral("~/Velmor Scratch");
    bool neverSent = true;
    withScratch.beforeFirstMessage = [&] { return neverSent; };
    Page told(std::move(withScratch));
    told.resize(860, 520);
    told.show();
    settle();
    QLabel* scratch = told.composer()->scratchLine();
    EXPECT_TRUE(scratch->isVisible());
    EXPECT_EQ(
        scratch->text(),
        "Chats that name no project folder work in ~/Velmor Scratch, Velmor's scratch folder in your home, "
        "apart from your projects.");
    EXPECT_LE(scratch->fontMetrics().horizontalAdvance(scratch->text()), scratch->contentsRect().width());
    // On a small screen's page the line is cut where its room ends, not past the edge, and the
    // whole sentence is its tooltip.
    told.resize(520, 520);
    settle();
    auto* cut = qobject_cast<InkElidedLabel*>(scratch);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->isCut());
    EXPECT_TRUE(cut->shownText().endsWith(QStringLiteral("…")));
    EXPECT_LE(scratch->geometry().right(), told.composer()->width());
    EXPECT_LE(cut->fontMetrics().horizontalAdvance(cut->shownText()), scratch->contentsRect().width());
    EXPECT_EQ(scratch->toolTip(), scratch->text());
    EXPECT_GE(workRefreshed, 1);  // the work list is read when the plus first shows

    auto titles = [&] {
        c->more()->fill();
        QStringList out;
        for (QAction* a : c->more()->menu()->actions())
            if (!a->isSeparator()) out << a->text() + (a->isEnabled() ? "" : " (off)");
        return out;
    };
    // Nothing chosen today: no folder line and no "Talk only".
    EXPECT_TRUE(c->folderLine()->isHidden());
    EXPECT_EQ(titles(), (QStringList{"Work in a folder…", "Start a piece of work in the background…",
                                     "Show the day before"}));

    const std::string a = home + "/garden", b = home + "/letters";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    agent->add(a);
    agent->add(b);
    settle();
    EXPECT_FALSE(c->folderLine()->isHidden());
    EXPECT_EQ(c->folderLine()->texts(),
              (QStringList{"Working in", "garden", "letters", "Add a folder…", "Talk only"}));
    EXPECT_EQ(titles(), (QStringList{"Add a folder…", "Talk only", "Start a piece of work in the background…",
                                     "Show the day before"}));

    // While an answer runs the folder controls rest; the background work waits only on its own card.
    thread->send("hello", {}, false);
    workComposing = true;
    settle();
    EXPECT_FALSE(c->folderLine()->isEnabled());
    EXPECT_EQ(titles(),
              (QStringList{"Add a folder… (off)", "Talk only (off)",
                           "Start a piece of work in the background… (off)", "Show the day before"}));

    // The limit line follows the first day's setting at each redraw (a keystroke redraws only the
    // field and the send button; the page's showing looks at the chat model again).
    limitLine = false;
    model->refresh();
    EXPECT_FALSE(c->limitLine()->isVisible());
    limitLine = true;
    neverSent = false;  // the first message has gone: the folder is there and was told of
    model->refresh();
    EXPECT_TRUE(told.composer()->limitLine()->isVisible());
    EXPECT_FALSE(scratch->isVisible());
}

TEST(ChatPageLinks, SortedByWhereTheyLead) {
    test::TempFolder dir{"velmor-links"};
    const std::string root = dir.path();
    std::filesystem::create_directories(root + "/notes/folder");
    for (const char* f : {"notes/a.MD", "notes/.env.md", "notes/.ENVx.md", "notes/b.txt"})
        std::ofstream(root + "/" + f) << "x";
    using C = Page::LinkCase;
    struct Case {
        const char* url;
        std::optional<std::string> root;
        C c;
        std::string text;
    } cases[] = {
        {"notes/a.MD", root, C::Open, "notes/a.MD"},
        {"notes/.env.md", root, C::NotMarkdown, "notes/.env.md"},
        {"notes/.ENVx.md", root, C::NotMarkdown, "notes/.ENVx.md"},
        {"notes/b.txt", root, C::NotMarkdown, "notes/b.txt"},
        {"notes/folder", root, C::NotInFolder, "notes/folder"},
        {"https://example.org/x", root, C::Copied, "https://example.org/x"},
        {"javascript:alert(1)", root, C::Copied, "javascript:alert(1)"},
        {"notes/a.MD", std::nullopt, C::NotInFolder, "notes/a.MD"},
    };
    for (const auto& c : cases) {
        const auto a = Page::linkAction(c.url, c.root);
        EXPECT_EQ(a.c, c.c) << c.url;
        EXPECT_EQ(a.text, c.text) << c.url;
    }
}

TEST(ChatPageRules, ReadinessAndShortAuth) {
    using H = Page::HelperState;
    using R = Page::Readiness;
    EXPECT_EQ(Page::readiness(true, H::Ready, true), R::Ready);
    EXPECT_EQ(Page::readiness(true, H::NotInstalled, true), R::Ready);
    EXPECT_EQ(Page::readiness(true, H::NeedsUpdate, true), R::Outdated);
    EXPECT_EQ(Page::readiness(true, H::Ready, false), R::Outdated);
    EXPECT_EQ(Page::readiness(false, H::Ready, false), R::Install);
    EXPECT_EQ(Page::shortAuth("Claude Max · someone@x", false), "Claude Max");
    EXPECT_EQ(Page::shortAuth("plain", false), "plain");
    EXPECT_EQ(Page::shortAuth("plain", true), "plain · no API key");
    EXPECT_EQ(Page::shortAuth("", true), " · no API key");
}

TEST_F(ChatViews, SelectTextShowsPlainWordsAndCopiesPlainText) {
    select.show({"id-1", "Some **bold** words — here", true, false});
    settle();
    VelmorSelectTextLayer* layer = page->selectLayer();
    ASSERT_TRUE(layer->isVisible());
    EXPECT_EQ(layer->text()->toPlainText(), "Some bold words, here");
    layer->text()->selectAll();
    layer->text()->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "Some bold words, here");
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasHtml());
    const int request = focus.request();
    QTest::keyClick(layer->text(), Qt::Key_Escape);
    EXPECT_FALSE(layer->isVisible());
    EXPECT_EQ(focus.request(), request + 1);
}

TEST_F(ChatViews, TheInstallCardReplacesTheConversationWhileTheRunnerLacksAVerb) {
    verbs.erase("file");
    model->refresh();
    settle();
    EXPECT_FALSE(page->threadView()->isVisible());
    verbs.insert("file");
    model->refresh();
    settle();
    EXPECT_TRUE(page->threadView()->isVisible());
    EXPECT_TRUE(page->context()->text().endsWith(" · Claude Code"));
}

// The Chat page kept in the sheet, made ahead while another page is in front, then reached from
// the rail: its day is read then, without a message sent first.
class ChatPageInSheet : public ChatViews {
protected:
    VelmorSheetShowing showing;
    VelmorPageVisits sheetVisits{showing};
    VelmorAfterMotion motion;
    ChatPageInSheet() {
        visits = &sheetVisits;
        afterMotion = &motion;
        appearAtStart = false;
    }
};

TEST_F(ChatPageInSheet, ShownFromTheRailItReadsTheDay) {
    sheetVisits.set(VelmorPage::Today, 1);
    settle();
    EXPECT_EQ(thread->phase(), VelmorThread::Phase::Idle) << "made ahead, not in front: nothing read";

    sheetVisits.set(VelmorPage::Chat, 2);
    VELMOR_WAIT_EQ(thread->phase(), VelmorThread::Phase::Loaded, 5000);
    ASSERT_EQ(thread->days().size(), 1u);
    EXPECT_EQ(thread->days()[0].id, today());
    EXPECT_TRUE(link.turns.empty());
}

}  // namespace
}  // namespace velmor

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/chatview/VelmorChatCard.h"
#include "Velmor/linkview/VelmorHelperCard.h"

namespace velmor {
namespace {

TEST(ChatCardRow, ShowsTheFirstHelperCardWhileNoTerminalSessionAsks) {
    test::TempFolder dir{"velmor-chat-card"};
    FakeClock timers;
    VelmorBoard::Deps o;
    o.timers = &timers;
    o.sessionLogPath = dir.path() + "/terminal-sessions.jsonl";
    VelmorBoard board(o);
    std::vector<std::pair<std::string, CardChoice>> answers;
    QWidget column;
    auto* rowIn = new VelmorChatCard(
        board,
        [&](const std::string& id, CardChoice c) {
            answers.push_back({id, c});
        },
        &column);
    VelmorChatCard& row = *rowIn;
    column.show();
    EXPECT_FALSE(row.card());
    EXPECT_FALSE(row.isVisible());  // no card: no row, and no hairline drawn across the thread

    auto facts = [](std::string id) {
        CardFacts f;
        f.id = id;
        f.folder = "/home/u/shop";
        f.kind = CardKind::Irreversible;
        f.tool = "Bash";
        f.detail = "git push --force origin main";
        f.choices = {CardChoice::Once, CardChoice::No};
        return BoardCard{id, f};
    };
    board.setCards({facts("h1"), facts("h2"), facts("h3")});
    ASSERT_TRUE(row.card());
    EXPECT_EQ(row.card()->card().id, "h1");
    VelmorHelperCard* first = row.card();
    board.setCards({facts("h1"), facts("h2")});
    EXPECT_EQ(row.card(), first);  // the same first card keeps its view and click guard
    board.setCards({facts("h2")});
    ASSERT_TRUE(row.card());
    EXPECT_EQ(row.card()->card().id, "h2");
    EXPECT_TRUE(row.isVisible());
    board.setCards({});
    EXPECT_FALSE(row.card());
    EXPECT_FALSE(row.isVisible());
}

// A helper card in the chat stands as wide as the thread's row allows, and a command of a few
// lines shows whole, with no scrolling: before, the card shrank to a third of the row and the
// command wrapped in a box a line or two tall.
TEST_F(ChatViews, AHelperCardSpansTheRowAndShowsItsCommandWhole) {
    FakeClock timers;
    VelmorBoard::Deps o;
    o.timers = &timers;
    o.sessionLogPath = dir.path() + "/terminal-sessions.jsonl";
    VelmorBoard board(o);
    Page::Deps d = deps;
    d.board = &board;
    Page withCard(std::move(d));
    withCard.resize(860, 520);
    withCard.show();
    CardFacts f;
    f.id = "h1";
    f.folder = "/home/u/Velmor Scratch/home";
    f.kind = CardKind::OutsideSandbox;
    f.tool = "Bash";
    f.detail =
        "cd ~/Code/shop && npm ci --no-audit && npm run build -- --mode production && npm test -- "
        "--coverage --reporter=dot && git status --short && echo all done";
    f.choices = {CardChoice::Once, CardChoice::No};
    board.setCards({BoardCard{"h1", f}});
    settle();
    auto* card = withCard.findChild<VelmorHelperCard*>();
    ASSERT_TRUE(card);
    auto* row = card->parentWidget();
    VELMOR_WAIT_TRUE(card->isVisible() && card->width() >= std::min(row->maximumWidth(), 860 - 44), 5000);
    auto* detail = card->findChild<QLabel*>("detail");
    ASSERT_TRUE(detail);
    auto* box = qobject_cast<QAbstractScrollArea*>(detail->parentWidget()->parentWidget());
    ASSERT_TRUE(box);
    const int needed = detail->heightForWidth(box->viewport()->width());
    EXPECT_GT(needed, 2 * detail->fontMetrics().lineSpacing());  // it does wrap
    VELMOR_WAIT_TRUE(box->viewport()->height() >= detail->heightForWidth(box->viewport()->width()), 5000);
    EXPECT_LE(box->viewport()->height(), needed + detail->fontMetrics().lineSpacing());  // and no taller
    EXPECT_EQ(card->findChild<QLabel*>("folder")->text(), "Velmor Scratch");
    if (const char* folder = std::getenv("VELMOR_CHAT_SHOTS")) {
        const QPalette before = QApplication::palette();
        QApplication::setPalette(VelmorAppTheme::palette());
        settle();
        withCard.grab().save(QString::fromUtf8(folder) + "/helper-card-in-chat.png");
        QApplication::setPalette(before);
    }
}

// Answering a card takes it off the board, which rebuilds the row while the card's click is still
// being handled: the card and the id its answer reads must outlive that click.
TEST(ChatCardRow, AnsweringTheShownCardKeepsItUntilTheClickIsDone) {
    test::TempFolder dir{"velmor-chat-card-answer"};
    FakeClock timers;
    VelmorBoard::Deps o;
    o.timers = &timers;
    o.sessionLogPath = dir.path() + "/terminal-sessions.jsonl";
    VelmorBoard board(o);
    // Longer than a short string's inline room, so a freed id is freed memory.
    const std::string id = "helper-card-with-a-long-identifier-0001";
    CardFacts f;
    f.id = id;
    f.folder = "/home/u/shop";
    f.kind = CardKind::Irreversible;
    f.tool = "Bash";
    f.detail = "echo chat-was-here > note.txt";
    f.choices = {CardChoice::Once, CardChoice::No};

    auto later = std::chrono::steady_clock::now();
    std::vector<std::string> answered;
    QPointer<VelmorHelperCard> during;
    bool cardAliveInAnswer = false;
    VelmorChatCard row(
        board,
        [&](const std::string& cardId, CardChoice) {
            board.setCards({});  // what the helper link does on an answer
            cardAliveInAnswer = !during.isNull();
            answered.push_back(cardId);
        },
        nullptr, [&] { return later; });
    board.setCards({BoardCard{id, f}});
    ASSERT_TRUE(row.card());
    during = row.card();
    later += VelmorHelperCard::kAnswerGuard + std::chrono::milliseconds(1);
    auto* once =
        row.card()->findChild<QPushButton*>(QString::fromUtf8(cardChoiceName(CardChoice::Once).data()));
    ASSERT_TRUE(once);
    QTest::mouseClick(once, Qt::LeftButton);

    EXPECT_TRUE(cardAliveInAnswer);
    EXPECT_EQ(answered, std::vector<std::string>{id});
    EXPECT_FALSE(row.card());
    EXPECT_FALSE(row.findChild<VelmorHelperCard*>());  // out of the row at once
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(during.isNull());  // and gone once the click is over
}

}  // namespace
}  // namespace velmor

#include <QVBoxLayout>

#include "Velmor/chatview/VelmorAddOnSwitchesView.h"
#include "Velmor/chatview/VelmorEntryView.h"
#include "Velmor/chatview/VelmorNoteCard.h"
#include "Velmor/chatview/VelmorTrailFold.h"

namespace velmor {
namespace {

// A card that arrives with an answer (a suggestion to forget) stands at its full height under
// the answer and its folded steps, its words never drawn over each other.
TEST_F(ChatViews, ACardAfterAnAnswerTakesItsFullHeight) {
    runner.days[today()] = {test::line("agent-u0", "user", "hello", "agent"),
                            test::line("agent-r0", "velmor", "Hello from the scripted server.", "agent",
                                       std::string("agent-u0"))};
    thread->reloadAll();
    settle();
    thread->send("forget that", {}, false);
    event("step", {{"step", {{"id", "s1"}, {"kind", "door"}, {"tool", "forget_propose"}, {"target", ""}}}});
    event("stepEnd",
          {{"step", {{"id", "s1"}, {"kind", "door"}, {"tool", "forget_propose"}, {"target", ""}}}});
    event("act", {{"act",
                   {{"id", "0123456789abcdef"},
                    {"kind", "forget"},
                    {"text", "Hello from the scripted server"},
                    {"own", false},
                    {"origin", "you"}}}});
    event("text", {{"text", "Finished: Velmor asks the person."}});
    runner.days[today()].push_back(test::line("agent-u1", "user", "forget that", "agent"));
    runner.days[today()].push_back(test::line("agent-r1", "velmor", "Finished: Velmor asks the person.",
                                              "agent", std::string("agent-u1")));
    event("ended", {{"reason", "done"}, {"text", "Finished: Velmor asks the person."}});
    clock.advance(1);
    settle();
    QWidget* card = nullptr;
    ASSERT_TRUE(::velmor::test::waitFor(
        [&] {
            card = page->threadView()->widget()->findChild<QWidget*>(QStringLiteral("ruledCard"));
            return card && card->isVisible();
        },
        5000));
    // Once the rows settle, the card has all the room its words need.
    EXPECT_TRUE(
        ::velmor::test::waitFor([&] { return card->height() >= card->minimumSizeHint().height(); }, 5000))
        << card->height() << " < " << card->minimumSizeHint().height();
    for (auto* l : card->findChildren<QLabel*>()) {
        if (!l->isVisible()) continue;
        EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->text().toStdString();
    }
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// The chat page with an empty today at the sheet's widths on common screens, from 880 x 620 down
// to a 640 x 360 one: every word has its room.
TEST_F(ChatViews, AnEmptyDayGivesItsWordsTheirRoomAtEverySheetSize) {
    ASSERT_EQ(thread->phase(), VelmorThread::Phase::Loaded);
    for (QSize sheet : {QSize(860, 568), QSize(860, 460), QSize(663, 332), QSize(620, 308)}) {
        page->resize(sheet);
        settle();
        ASSERT_TRUE(page->findChild<QLabel*>(QStringLiteral("emptyToday"))) << sheet.width();
        EXPECT_EQ(test::textsShortOfRoom(page.get()), std::vector<std::string>{})
            << sheet.width() << "x" << sheet.height();
        const QString dir = QStringLiteral(VELMOR_BIN_DIR) + "/../artifacts/pages";
        QDir().mkpath(dir);
        page->grab().save(dir +
                          QStringLiteral("/chat-empty-day-%1x%2.png").arg(sheet.width()).arg(sheet.height()));
    }
}

}  // namespace
}  // namespace velmor
