// Pictures of the chat page: its states at the sheet's size, a reader scrolled up before and after
// a new line, the cards, the styled select-text layer, the step trails, the thinking fold, the
// add-on switches and a folded long message.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <string>
#include <vector>

#include "Velmor/chatview/VelmorAddOnSwitchesView.h"
#include "Velmor/chatview/VelmorChatTrail.h"
#include "Velmor/chatview/VelmorEntryView.h"
#include "Velmor/chatview/VelmorHowDoIKnow.h"
#include "Velmor/chatview/VelmorLiveReplyView.h"
#include "Velmor/chatview/VelmorNoteCard.h"
#include "Velmor/chatview/VelmorThreadView.h"
#include "tests/gui/chat/ChatViewsFixture.h"
#include "tests/pictures/Pictures.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// Pictures of the page's states at the sheet's size.
TEST_F(ChatViews, PicturesOfEachState) {
    // Must stay alive as long as folder, which points into its characters.
    const std::string where = test::picturesFolder("chat");
    const char* folder = where.c_str();
    page->setStyleSheet(QStringLiteral("#chatPage{background:#0B0B0A;}"));
    // A plain QWidget paints a style sheet background only with this attribute set; without it the
    // page could come out without its dark ground.
    page->setAttribute(Qt::WA_StyledBackground);
    page->resize(860, 520);
    // Settles the page before each grab. EXPECT rather than ASSERT lets the later states still be
    // pictured when one save fails.
    auto shot = [&](const char* name) {
        settle();
        EXPECT_TRUE(page->grab().save(QString::fromUtf8(folder) + "/" + name + ".png"));
    };
    runner.days[today()] = {test::line("m-1", "user", "What is on today?"),
                            test::line("m-2", "velmor",
                                       "Two things: the **dentist** at 3–4 pm, and `notes/plan.md` — "
                                       "which wants a read-back.\n\n- Call Anna\n- Buy bread",
                                       "ask")};
    // Sources go on the second line, the reply. They must be in place before reloadAll(), since
    // the view looked up below is the one that shows them.
    runner.days[today()][1].sources = {{"notes/plan.md", 3}, {"projects/garden_shed.md", 1}};
    // The folder is made on disk before the agent is given its path.
    std::filesystem::create_directories(home + "/garden");
    agent->add(home + "/garden");
    thread->reloadAll();
    settle();
    // Looked up only after the reload has settled. findChild() returns null when there is no such
    // view, and the picture is then taken without opening it.
    if (auto* sources = page->threadView()->findChild<VelmorHowDoIKnow*>()) sources->toggle();
    shot("1-day");
    field()->setFocus();
    type("hello");
    shot("2-typed");
    QTest::keyClick(field(), Qt::Key_Return);
    shot("3-sent-fading");
    // Moves the test's own wall time and ticks the reply by hand, so five seconds of thinking cost
    // no real waiting.
    wall += 5s;
    page->threadView()->liveReply()->tick();
    shot("4-thinking");
    // A step and then some text for the reply in progress. No closing event follows, so the reply
    // is still open when the next message is sent.
    event("step", {{"step", {{"id", "s1"}, {"kind", "command"}, {"tool", "Bash"}, {"target", "ls"}}}});
    event("text", {{"text", "Looking at your folder now, here is what I found so far."}});
    clock.advance(0.1);
    shot("5-streaming");
    type("and then?");
    // Sent while the first reply is still streaming, which is what makes this the queued state
    // rather than a second plain send.
    QTest::keyClick(field(), Qt::Key_Return);
    shot("6-queued");
    // Shown last, because the layer would cover the page in the pictures before it.
    select.show({"m-2", "Two things: the **dentist** at 3–4 pm", true, false});
    shot("7-select-text");
}

// Pictures of a reader scrolled up, before and after a new line arrives, at a small and a usual
// height.
TEST_F(ChatViews, PicturesOfAReaderScrolledUp) {
    const std::string where = test::picturesFolder("chat");
    const char* folder = where.c_str();
    page->setStyleSheet(QStringLiteral("#chatPage{background:#0B0B0A;}"));
    page->setAttribute(Qt::WA_StyledBackground);
    std::vector<VelmorEntry> lines;
    for (int i = 0; i < 80; ++i) {
        std::string text = "Line " + std::to_string(i) + ":";
        for (int w = 0; w < (i * 7) % 30; ++w) text += " word";
        lines.push_back(test::line("m-" + std::to_string(i), i % 2 ? "velmor" : "user", text));
    }
    runner.days[today()] = lines;
    thread->reloadAll();
    // Counts on across both heights, so the added lines get the ids new-0 and new-1. The second
    // round also starts with the first round's line already in the day.
    int n = 0;
    for (const int height : {380, 620}) {
        page->resize(860, height);
        settle();
        QScrollBar* bar = page->threadView()->verticalScrollBar();
        // The maximum depends on the page's height and the laid-out lines, so it is read only
        // after the resize has settled. Half of it leaves the reader away from both ends.
        bar->setValue(bar->maximum() / 2);
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        // arg() binds to the literal alone, so a percent sign in the folder's path is left as it
        // is. The names come out as scrolled-up-380-before.png and so on.
        const QString name = QString::fromUtf8(folder) + QStringLiteral("/scrolled-up-%1-").arg(height);
        EXPECT_TRUE(page->grab().save(name + "before.png"));
        runner.days[today()].push_back(
            test::line("new-" + std::to_string(n++), "velmor", "A new line arrives below the reader."));
        // The bar is not touched between the two grabs, so any shift of the text in the second
        // picture comes from the view itself.
        thread->reloadToday();
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        EXPECT_TRUE(page->grab().save(name + "after.png"));
    }
}

// Pictures of the thread's states, the cards, the styled select-text layer, the step trail, the
// thinking fold, the add-on switches and a folded long message.
TEST_F(ChatViews, PicturesOfTheViews) {
    const std::string where = test::picturesFolder("chat");
    const char* folder = where.c_str();
    const QString out = QString::fromUtf8(folder) + "/";
    page->setStyleSheet(QStringLiteral("#chatPage{background:#0B0B0A;}"));
    page->setAttribute(Qt::WA_StyledBackground);
    // Takes any widget, since the later pictures are of panels and not of the page. The wait lets
    // entrances finish, so no picture catches a half-faded view.
    auto shot = [&](QWidget* w, const char* name) {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        QTest::qWait(400);  // real time: the entrances animate on the wall clock
        EXPECT_TRUE(w->grab().save(out + name + ".png"));
    };
    // A dark panel that holds a column of views at the chat's width.
    auto panel = [](int height) {
        // The caller owns the panel and holds it in a unique_ptr. The object name must match the
        // selector in the style sheet, which keeps the background off the child views.
        auto* w = new QWidget;
        w->setObjectName(QStringLiteral("shotPanel"));
        w->setStyleSheet(QStringLiteral("#shotPanel{background:#0B0B0A;}"));
        w->setAttribute(Qt::WA_StyledBackground);
        w->resize(700, height);
        // Built with the panel as parent, the layout installs itself there. That is why
        // w->layout() finds it later and may be cast to QVBoxLayout.
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(22, 16, 22, 16);
        l->setSpacing(14);
        return w;
    };

    // While this is set, reads stay unanswered in heldRecords, which keeps the page in its waiting
    // state long enough to be pictured.
    runner.holdRecords = true;
    thread->reloadAll();
    shot(page.get(), "10-today-placeholder");
    // Answers the held read by hand with no records and an error. The list is then cleared and the
    // hold lifted, so that the next reload is answered at once.
    runner.heldRecords.front().second({std::nullopt, std::string("the record is locked")});
    runner.heldRecords.clear();
    runner.holdRecords = false;
    shot(page.get(), "11-failed-read");
    thread->reloadAll();
    shot(page.get(), "12-empty-today");
    runner.days[today()] = {test::line("m-1", "user", "What is on today?"),
                            test::line("m-2", "velmor", "The dentist at three.", "ask", std::string("m-1"))};
    thread->reloadAll();
    // The hold goes on only after the day has loaded, so the read it catches is the one for older
    // days.
    runner.holdRecords = true;
    thread->showOlder();
    shot(page.get(), "13-older-looking");
    runner.heldRecords.front().second({std::nullopt, std::string("That day could not be read.")});
    runner.heldRecords.clear();
    runner.holdRecords = false;
    shot(page.get(), "14-older-failed");
    // Asks again after the failure, this time with the hold off and no older day added to the
    // runner.
    thread->showOlder();
    shot(page.get(), "15-nothing-older");

    using N = VelmorNote;
    VelmorSuggestion forget;
    forget.kind = "forget";
    forget.text = "the dentist";
    forget.origin = "ai";
    // The ids and the preview texts go in pairs: m-1 is the question and m-2 the answer in the day
    // loaded above.
    forget.found = {"m-1", "m-2"};
    forget.preview = {"What is on today?", "The dentist at three."};
    VelmorSuggestion remind;
    remind.kind = "remind";
    remind.text = "call Anna";
    remind.origin = "notes";
    remind.when = "in 10 minutes";
    N::Filing filed;
    filed.stage = N::Stage::Filed;
    filed.homes = {"projects", "garden"};
    filed.line = "Filed under projects/garden.md";
    N::Filing slow;
    slow.stage = N::Stage::Slow;
    N::Filing notFiled;
    notFiled.stage = N::Stage::NotFiled;
    // One card per state worth seeing: an order being asked and one that failed, both kinds of
    // suggestion, and a reminder being set.
    const std::vector<N> cards = {
        {"c1", {}, N::Order{"Always answer in English.", "t", {N::OrderState::Asking, ""}}, {}},
        {"c2", {}, N::Order{"Keep answers short.", "t", {N::OrderState::Failed, "the runner is busy"}}, {}},
        {"c3", {}, N::Suggestion{forget, {}}, {}},
        {"c4", {}, N::Suggestion{remind, {}}, {}},
        {"c5", {}, N::ReminderCard{"stretch, in 20 minutes", "t", {N::CardState::Setting, "", "", ""}}, {}},
    };
    const std::vector<N> moreCards = {
        {"d1",
         {},
         N::Reminder{"r", "call the garage about the car", "at 17:00", {N::ReminderState::Set, ""}},
         std::string("Car")},
        {"d2", {}, N::Reminder{"r", "ring", "", {N::ReminderState::Failed, "the runner is busy"}}, {}},
        {"d3", {}, filed, {}},
        {"d4", {}, slow, {}},
        {"d5", {}, notFiled, {}},
        {"d6", {}, N::Notice{"c", "The answer stopped before it finished.", "", std::string("go on")}, {}},
        {"d7", {}, N::Order{"Tea at four.", "t", {N::OrderState::Kept, ""}}, {}},
        {"d8", {}, N::Line{"The conversation could not be refreshed: the runner is busy."}, {}},
        {"d9", {}, N::UnknownCard{"A card from a newer Velmor."}, {}},
    };
    // The first callback does nothing and the second is left empty. The cards are only drawn here,
    // and no button on them is pressed.
    const VelmorNoteCard::Deps services{[] {}, {}};
    // Pairs of pointers, so the two lists are not copied. Each round's panel is destroyed at the
    // end of the round and takes its cards with it.
    for (auto [list, name] : {std::pair{&cards, "16-cards"}, std::pair{&moreCards, "17-more-cards"}}) {
        std::unique_ptr<QWidget> w(panel(780));
        for (const auto& n : *list)
            w->layout()->addWidget(VelmorNoteCard::make(n, *thread, services, w.get()));
        // The stretch takes up the spare height, so the cards keep their own heights at the top
        // instead of being spread over the panel.
        static_cast<QVBoxLayout*>(w->layout())->addStretch(1);
        w->show();
        shot(w.get(), name);
    }

    // One text with a heading, bold and code spans, a nested list, a quote inside a quote, a code
    // block and a table, so a single picture shows the styling of them all.
    select.show(
        {"m-2",
         "## Plan for today\n\nThe **dentist** at 3, then `notes/plan.md`.\n\n- Call Anna\n  - about the "
         "trip\n1. Buy bread\n\n> A quote\n> > inside a quote\n\n```sh\nls -la\n```\n\n| Day | What "
         "|\n|---|---|\n| Mon | Dentist |\n| Tue | Garden |",
         true, false});
    shot(page.get(), "18-select-text-styled");
    select.close();

    {
        std::unique_ptr<QWidget> w(panel(330));
        const auto t0 = std::chrono::system_clock::now();
        std::vector<VelmorChatStep> steps;
        // One kind per step: the loop below indexes this array up to 7, so the two counts must
        // stay equal.
        const VelmorToolKind kinds[] = {VelmorToolKind::Read, VelmorToolKind::Search, VelmorToolKind::Run,
                                        VelmorToolKind::Edit, VelmorToolKind::Web,    VelmorToolKind::Skill,
                                        VelmorToolKind::Read, VelmorToolKind::Other};
        for (int i = 0; i < 8; ++i) {
            VelmorChatStep s;
            s.id = "s" + std::to_string(i);
            s.kind = kinds[i];
            s.text = "Step " + std::to_string(i) + ": looked at notes/plan-" + std::to_string(i) + ".md";
            s.started = t0;
            // Step 0 ends after 0.8 seconds and step 6 after 6.2. The eighth has no end yet, so
            // the running trail has a step in progress.
            if (i < 7) s.ended = t0 + std::chrono::milliseconds(800 + 900 * i);
            s.failed = i == 3;
            steps.push_back(s);
        }
        auto* running = new VelmorChatTrail(w.get());
        running->set(steps, true, std::nullopt);
        auto* done = new VelmorChatTrail(w.get());
        // Ends the last step only after the running trail has been set, since the two finished
        // trails take the same list with every step ended.
        steps[7].ended = t0 + 9s;
        // The total is given as text and not worked out from the steps, whose last end is at 9
        // seconds.
        done->set(steps, false, QStringLiteral("12 s"));
        auto* folded = new VelmorChatTrail(w.get());
        folded->set(steps, false, QStringLiteral("12 s"));
        w->layout()->addWidget(running);
        w->layout()->addWidget(folded);
        w->layout()->addWidget(done);
        static_cast<QVBoxLayout*>(w->layout())->addStretch(1);
        w->show();
        // Only this trail is toggled, so the picture shows the same finished steps both folded and
        // open.
        done->toggle();
        shot(w.get(), "19-trails");
    }
    {
        std::unique_ptr<QWidget> w(panel(420));
        // The view reads the time from wall, which stands still here. With the start given as wall
        // - 12s below, the elapsed time stays at 12 seconds however long the grab takes.
        auto* live = new VelmorLiveReplyView({.now = [this] { return wall; }}, w.get());
        auto m = VelmorChatMessage::make(VelmorChatMessage::Role::Velmor, "Looking at your folder now.", {},
                                         VelmorChatMessage::State::Streaming, wall);
        std::string thinking;
        for (int i = 0; i < 30; ++i)
            thinking += "Thought " + std::to_string(i) + ": the plan names the garden.\n";
        m.thinking = thinking;
        live->set(m, std::string("Reading notes/plan.md\u2026"), wall - 12s);
        w->layout()->addWidget(live);
        static_cast<QVBoxLayout*>(w->layout())->addStretch(1);
        w->show();
        // Clicked once the message with its thirty lines of thinking has been set, so the fold has
        // something to open.
        live->thinkingButton()->click();
        shot(w.get(), "20-thinking-open");
    }
    {
        std::unique_ptr<QWidget> w(panel(260));
        // One server that asks at each call and one that does not, so both switch positions show.
        // The list is filled before the view is built on the link.
        link.serverList = nlohmann::json::array(
            {{{"server", "calendar"}, {"askEachCall", false}}, {{"server", "notes"}, {"askEachCall", true}}});
        w->layout()->addWidget(new VelmorAddOnSwitchesView(link, w.get()));
        static_cast<QVBoxLayout*>(w->layout())->addStretch(1);
        w->show();
        shot(w.get(), "21-add-ons");
    }
    {
        std::unique_ptr<QWidget> w(panel(560));
        std::string pasted;
        // Three thousand lines, over 100,000 characters in all, far more than the panel can hold.
        // The seconds wrap at 60, while the running number keeps each line distinct.
        for (int i = 0; i < 3000; ++i)
            pasted +=
                "2026-03-02 10:00:" + std::to_string(i % 60) + " pasted log line " + std::to_string(i) + "\n";
        VelmorEntry e = test::line("u-long", "user", pasted);
        w->layout()->addWidget(VelmorEntryView::make(e, {}, w.get()));
        static_cast<QVBoxLayout*>(w->layout())->addStretch(1);
        w->show();
        shot(w.get(), "22-long-message");
    }
}

}  // namespace
}  // namespace velmor
