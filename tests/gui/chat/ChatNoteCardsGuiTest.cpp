// The cards of a chat day: each kind and state drawn with its own words and links (orders,
// filings, notices, one-line notes, reminders, reminder cards, suggestions), and the links acting
// on a real thread: a filing that waited past its time offers "Try again", a line goes with
// "Dismiss", a notice's "Try again" rests while an answer runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <nlohmann/json.hpp>

#include "Velmor/chatview/VelmorNoteCard.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "tests/app/chat/ChatFixture.h"
#include "tests/gui/PlainLabelWatch.h"

namespace velmor {
namespace {

using N = VelmorNote;

// Holds copies of the words, so it can still be compared after the card itself is deleted.
struct Drawn {
    QStringList texts;
    QStringList links;  // title, and " (off)" when disabled
};

// The cards are never shown, so isVisible would be false for every child; isVisibleTo asks whether
// a child would appear if the card did. A missing card gives two empty lists. The texts keep the
// order of the search, so the tests also fix the order of the lines.
Drawn drawn(QWidget* card) {
    Drawn d;
    if (!card) return d;
    for (auto* l : card->findChildren<QLabel*>())
        if (l->isVisibleTo(card) && !l->text().isEmpty()) d.texts << l->text();
    // findChildren leaves out the widget it starts from, so a card that is itself a label has to
    // be added by hand, ahead of its children.
    if (auto* l = qobject_cast<QLabel*>(card)) d.texts.prepend(l->text());
    for (auto* l : card->findChildren<VelmorInkLink*>())
        if (l->isVisibleTo(card)) d.links << l->text() + (l->isEnabled() ? "" : " (off)");
    return d;
}

// All notes share the id "n-1", which is enough because each is drawn alone. The title is used by
// the reminder cases, where it can differ from the user's words.
N note(N::Kind kind, std::optional<std::string> title = {}) {
    return N{"n-1", std::nullopt, std::move(kind), std::move(title)};
}

class NoteCards : public ::testing::Test, protected test::ChatFixture {
protected:
    int settingsOpened = 0;
    // The first entry is what "Open Settings" runs. The second, the maker of the manual card,
    // stays empty until a test fills it in.
    VelmorNoteCard::Deps services{[this] { ++settingsOpened; }, {}};

    // The card has no parent, so the pointer here owns it; its words are read out before it is
    // deleted on return.
    Drawn draw(const N& n) {
        std::unique_ptr<QWidget> card(VelmorNoteCard::make(n, *thread, services, nullptr));
        return drawn(card.get());
    }
};

TEST_F(NoteCards, OrdersFilingsNoticesAndOneLineNotes) {
    using O = N::OrderState;
    using St = N::Stage;
    // Longer than a folded card shows: the expected line has 69 letters and an ellipsis, 70
    // characters in all.
    const std::string longText(80, 'w');
    // Fills every part that can add a line to a filed card, while the bare one below has none of
    // them and comes down to "Filed.".
    N::Filing filed;
    filed.stage = St::Filed;
    filed.homes = {"a", "b"};
    filed.line = "Filed under projects";
    filed.flagged = true;
    filed.left = {"notes/x.md"};
    N::Filing bare;
    bare.stage = St::Filed;
    N::Filing changed;
    changed.stage = St::Changed;
    // Only the recorded words are set and nothing for the inbox as it is now, which is why the
    // card ends with "The note is gone.".
    changed.recorded = "buy milk";
    auto stage = [](St s) {
        N::Filing f;
        f.stage = s;
        return f;
    };
    // The lists are compared whole, so a label or link too many fails as well. For notices the
    // order of choice matters: a retry wins over the action text, an action that mentions settings
    // in either case of letters becomes the "Open Settings" link, and other action text stays a
    // plain line.
    struct Case {
        const char* what;
        N n;
        QStringList texts, links;
    } cases[] = {
        {"asking order",
         note(N::Order{"Tea at four", "t", {O::Asking, ""}}),
         {"Keep this as a standing order?", "\u201CTea at four\u201D"},
         {"Keep", "Not now"}},
        {"keeping order",
         note(N::Order{"Tea at four", "t", {O::Keeping, ""}}),
         {"Keep this as a standing order?", "\u201CTea at four\u201D"},
         {"Keeping\u2026 (off)", "Not now (off)"}},
        {"failed order",
         note(N::Order{"Tea at four", "t", {O::Failed, "the runner said no"}}),
         {"Keep this as a standing order?", "\u201CTea at four\u201D", "Not kept: the runner said no"},
         {"Keep", "Not now"}},
        {"kept order",
         note(N::Order{"Tea at four", "t", {O::Kept, ""}}),
         {"\u201CTea at four\u201D", "Kept. You can remove it in Settings."},
         {"Open Settings"}},
        {"folded order",
         note(N::Order{longText, "t", {O::Folded, ""}}),
         {QString::fromStdString("Not kept: \u201C" + std::string(69, 'w') + "\u2026\u201D")},
         {}},
        {"refused order",
         note(N::OrderRefused{"That order cannot be kept."}),
         {"That order cannot be kept."},
         {"Open Settings"}},
        {"line", note(N::Line{"A plain line."}), {"A plain line."}, {"Dismiss"}},
        {"skill", note(N::Skill{"weekly review"}), {"Using your skill: weekly review"}, {}},
        {"unknown", note(N::UnknownCard{"Some words"}), {"Some words", "Open in Velmor later"}, {}},
        {"filing", note(stage(St::Filing)), {"Filing \u2026"}, {}},
        {"slow filing",
         note(stage(St::Slow)),
         {"Filing \u2026 getting ready, first one since this morning"},
         {}},
        {"filed",
         note(filed),
         {"Filed in a, b", "Filed under projects", "Velmor also changed other files; it put them back",
          "Could not put back: notes/x.md"},
         {}},
        {"filed bare", note(bare), {"Filed."}, {}},
        {"answered", note(stage(St::Answered)), {"Answered, not filed"}, {}},
        {"changed",
         note(changed),
         {"Your inbox note changed after you saved it", "What you saved", "\u201Cbuy milk\u201D",
          "In your inbox now", "The note is gone."},
         {}},
        {"not filed", note(stage(St::NotFiled)), {"Not filed yet. It's safe in your inbox"}, {"Try again"}},
        {"notice with retry and settings",
         note(N::Notice{"c", "It stopped.", "Open Settings", std::string("go on")}),
         {"It stopped."},
         {"Try again"}},
        {"notice naming settings",
         note(N::Notice{"c", "Set a key.", "check your settings", std::nullopt}),
         {"Set a key."},
         {"Open Settings"}},
        {"notice with an action",
         note(N::Notice{"c", "A plan exists.", "Open the plan.", std::nullopt}),
         {"A plan exists.", "Open the plan."},
         {}},
        {"bare notice", note(N::Notice{"c", "Only this.", "", std::nullopt}), {"Only this."}, {}},
    };
    for (const auto& c : cases) {
        const Drawn d = draw(c.n);
        EXPECT_EQ(d.texts, c.texts) << c.what;
        EXPECT_EQ(d.links, c.links) << c.what;
    }
}

TEST_F(NoteCards, RemindersReminderCardsAndSuggestions) {
    using R = N::ReminderState;
    using C = N::CardState;
    using S = N::SuggestionState;
    // The line is what the card says about the outcome, as in the failed, done and marked cases.
    // The origin "ai" brings the sentence that these are not the user's own words.
    auto suggestion = [](std::string kind, std::string text, S::Case state, std::string line = "") {
        VelmorSuggestion s;
        s.kind = std::move(kind);
        s.text = std::move(text);
        s.origin = "ai";
        return N::Suggestion{s, {state, std::move(line)}};
    };
    auto forget = suggestion("forget", "the dentist", S::Asking);
    // The two ids give the "2 lines" in the question, and each preview text becomes a bullet.
    forget.suggestion.found = {"l-1", "l-2"};
    forget.suggestion.preview = {"I see the dentist at 3", "Dentist moved to 4"};
    // Without a time the suggestion cannot be accepted: the card explains how to say it and offers
    // only "Not now". The copy with a time below gets "Set reminder".
    auto remindNoTime = suggestion("remind", "call Anna", S::Asking);
    auto remindTime = suggestion("remind", "call Anna", S::Asking);
    remindTime.suggestion.when = "in 10 minutes";
    auto typed = suggestion("remind", "call Anna", S::Asking);
    typed.suggestion.when = "in 10 minutes";
    // The words as typed turn the card into a question about a correction: "cal Ana" is quoted and
    // "call Anna" is asked about. The sentence about the AI is dropped, although the origin is
    // still "ai".
    typed.suggestion.typed = "cal Ana";
    auto typedNoTime = typed;
    // Taking the time out of the copy removes the yes link too, so only "No" is left.
    typedNoTime.suggestion.when.reset();
    auto doing = suggestion("keep", "tea", S::Doing);
    auto failed = suggestion("keep", "tea", S::Failed, "It could not be kept.");
    const QString from = QStringLiteral("From your AI, not your own words.");
    // For a set reminder the title replaces the user's words. If it differs only in a capital
    // letter, nothing more is said; if it is really different, as "Car" for "ring the garage", the
    // words are quoted below. A title of blanks counts as none, and an empty time leaves out the
    // last part. For folded suggestions the kind picks the wording: "Not forgotten", "Not set",
    // "Not recorded" or else "Not kept".
    struct Case {
        const char* what;
        N n;
        QStringList texts, links;
    } cases[] = {
        {"set reminder, title a near copy",
         note(N::Reminder{"r", "call Anna about the trip", "at 17:00", {R::Set, ""}},
              "Call Anna about the trip"),
         {"Reminder set \u00B7 Call Anna about the trip \u00B7 at 17:00"},
         {"Undo"}},
        {"set reminder, own title",
         note(N::Reminder{"r", "ring the garage", "", {R::Set, ""}}, "Car"),
         {"Reminder set \u00B7 Car", "you wrote \u201Cring the garage\u201D"},
         {"Undo"}},
        {"set reminder, blank title",
         note(N::Reminder{"r", "ring", "", {R::Set, ""}}, "   "),
         {"Reminder set \u00B7 ring"},
         {"Undo"}},
        {"undoing",
         note(N::Reminder{"r", "ring", "", {R::Undoing, ""}}),
         {"Reminder set \u00B7 ring"},
         {"Undoing\u2026 (off)"}},
        {"undone", note(N::Reminder{"r", "ring", "", {R::Undone, ""}}), {"Reminder removed."}, {}},
        {"moved", note(N::Reminder{"r", "ring", "", {R::Moved, ""}}, "Ring"), {"Moved: Ring"}, {}},
        {"undo failed",
         note(N::Reminder{"r", "ring", "", {R::Failed, "no runner"}}),
         {"Could not take the reminder back: no runner"},
         {"Try again"}},
        {"card asking",
         note(N::ReminderCard{"ring, in 5 minutes", "t", {C::Asking, "", "", ""}}),
         {"Set this reminder?", "\u201Cring, in 5 minutes\u201D"},
         {"Set reminder", "Not now"}},
        {"card setting",
         note(N::ReminderCard{"ring", "t", {C::Setting, "", "", ""}}),
         {"Set this reminder?", "\u201Cring\u201D"},
         {"Setting\u2026 (off)", "Not now (off)"}},
        {"card failed",
         note(N::ReminderCard{"ring", "t", {C::Failed, "", "", "I couldn't set that reminder."}}),
         {"Set this reminder?", "\u201Cring\u201D", "I couldn't set that reminder."},
         {"Set reminder", "Not now"}},
        {"card set",
         note(N::ReminderCard{"ring", "t", {C::Set, "job", "at 17:00", ""}}),
         {"Reminder set \u00B7 at 17:00"},
         {"Undo"}},
        {"card set, no time",
         note(N::ReminderCard{"ring", "t", {C::Set, "job", "", ""}}),
         {"Reminder set"},
         {"Undo"}},
        {"card folded",
         note(N::ReminderCard{"ring", "t", {C::Folded, "", "", ""}}),
         {"Not set: \u201Cring\u201D"},
         {}},
        {"forget with its preview",
         note(forget),
         {"Your AI suggests forgetting 2 lines that say this", "\u201Cthe dentist\u201D",
          "\u2022 I see the dentist at 3", "\u2022 Dentist moved to 4", from},
         {"Forget them", "Not now"}},
        {"remind without a time",
         note(remindNoTime),
         {"Your AI suggests a reminder", "\u201Ccall Anna\u201D", from,
          "Say the whole reminder with its time, like \u201Cremind me to call mom in 10 minutes\u201D."},
         {"Not now"}},
        {"remind with a time",
         note(remindTime),
         {"Your AI suggests a reminder", "\u201Ccall Anna\u201D", from, "When: in 10 minutes"},
         {"Set reminder", "Not now"}},
        {"typed, with a time",
         note(typed),
         {"Call Anna in 10 minutes?", "You wrote \u201Ccal Ana\u201D."},
         {"Yes, set it", "No"}},
        {"typed, no time", note(typedNoTime), {"Call Anna?", "You wrote \u201Ccal Ana\u201D."}, {"No"}},
        {"doing",
         note(doing),
         {"Your AI suggests keeping this", "\u201Ctea\u201D", from},
         {"Working\u2026 (off)", "Not now (off)"}},
        {"failed",
         note(failed),
         {"Your AI suggests keeping this", "\u201Ctea\u201D", from, "It could not be kept."},
         {"Keep it", "Not now"}},
        {"done", note(suggestion("keep", "tea", S::Done, "Kept.")), {"Kept."}, {}},
        {"marked",
         note(suggestion("replace", "old note", S::Marked, "Marked.")),
         {"Marked."},
         {"Take it back"}},
        {"folded forget", note(suggestion("forget", "x", S::Folded)), {"Not forgotten: \u201Cx\u201D"}, {}},
        {"folded remind", note(suggestion("remind", "x", S::Folded)), {"Not set: \u201Cx\u201D"}, {}},
        {"folded readback",
         note(suggestion("readback", "x", S::Folded)),
         {"Not recorded: \u201Cx\u201D"},
         {}},
        {"folded other", note(suggestion("replace", "x", S::Folded)), {"Not kept: \u201Cx\u201D"}, {}},
    };
    for (const auto& c : cases) {
        const Drawn d = draw(c.n);
        // Every case goes through the same two checks, so the name is what tells them apart in a
        // failure.
        EXPECT_EQ(d.texts, c.texts) << c.what;
        EXPECT_EQ(d.links, c.links) << c.what;
    }
}

TEST_F(NoteCards, TheLinksActOnTheThread) {
    // A line of the day goes with Dismiss; Open Settings runs the settings action.
    thread->reloadAll();
    runner.recordWhy = "the runner is busy";  // a refresh that fails leaves a line
    thread->reloadToday();
    // Cleared right after the one refresh, so that the failure is not carried into the later steps
    // of this test.
    runner.recordWhy.reset();
    thread->addCard({{"card", "order-refused"}, {"line", "Not that one."}}, {}, std::nullopt);
    // The failed refresh left the first note and the added card is the second. The count is
    // asserted because the lines below index into the list.
    ASSERT_EQ(thread->notes().size(), 2u);
    ASSERT_TRUE(thread->notes()[0].as<N::Line>());
    // Finds a link by its exact title, so a title that changed with the state, such as "Keeping…",
    // is not found under the old one.
    auto linkOf = [](QWidget* card, const QString& title) -> VelmorInkLink* {
        for (auto* l : card->findChildren<VelmorInkLink*>())
            if (l->text() == title) return l;
        return nullptr;
    };
    std::unique_ptr<QWidget> line(VelmorNoteCard::make(thread->notes()[0], *thread, services, nullptr));
    // Removes the note from the thread, not the card: the test still owns the widget, which
    // therefore survives its own click.
    linkOf(line.get(), "Dismiss")->click();
    ASSERT_EQ(thread->notes().size(), 1u);
    ASSERT_TRUE(thread->notes()[0].as<N::OrderRefused>());
    std::unique_ptr<QWidget> refused(VelmorNoteCard::make(thread->notes()[0], *thread, services, nullptr));
    linkOf(refused.get(), "Open Settings")->click();
    EXPECT_EQ(settingsOpened, 1);

    // A filing the runner holds back: "Filing …", then after 20 s the slow words, then after 120 s
    // "Try again", which files the words again.
    thread->file("msg-1");
    // Builds a new card from the thread's present notes at every call, so each check sees the
    // stage as it is after the clock has moved. The note is found by "filing-" and the message's
    // id.
    auto filingCard = [&] {
        for (const auto& n : thread->notes())
            if (n.id == "filing-msg-1")
                return std::unique_ptr<QWidget>(VelmorNoteCard::make(n, *thread, services, nullptr));
        return std::unique_ptr<QWidget>();
    };
    // The unnamed card lives until the end of the whole expression, and the texts are copies, so
    // nothing is read from a deleted widget.
    EXPECT_EQ(drawn(filingCard().get()).texts, QStringList{"Filing \u2026"});
    // The clock lands exactly on the limit, so the slow words must appear at 20 s and not only
    // after it.
    clock.advance(VelmorThread::kSlowFilingSeconds);
    EXPECT_EQ(drawn(filingCard().get()).texts,
              QStringList{"Filing \u2026 getting ready, first one since this morning"});
    // Adds just the difference, 120 - 20 = 100 s, because the first 20 s have already passed; the
    // filing is then exactly 120 s old.
    clock.advance(VelmorThread::kGiveUpFilingSeconds - VelmorThread::kSlowFilingSeconds);
    // Kept in a variable, unlike the cards before, since its link is clicked further down.
    auto gaveUp = filingCard();
    EXPECT_EQ(drawn(gaveUp.get()).texts, QStringList{"Not filed yet. It's safe in your inbox"});
    // The runner has already recorded the first filing, so the click is measured as one call more
    // than before and not as a fixed number.
    const auto filesBefore = std::count_if(runner.calls.begin(), runner.calls.end(),
                                           [](auto& c) { return c.args.front() == "file"; });
    linkOf(gaveUp.get(), "Try again")->click();
    EXPECT_EQ(std::count_if(runner.calls.begin(), runner.calls.end(),
                            [](auto& c) { return c.args.front() == "file"; }),
              filesBefore + 1);
    // The new attempt starts over at the first stage; the 120 s of the old one do not count for
    // it.
    EXPECT_EQ(drawn(filingCard().get()).texts, QStringList{"Filing \u2026"});
}

TEST_F(NoteCards, ANoticesTryAgainRestsWhileAnAnswerRuns) {
    // With a retry text and no action the card has a single link, so the search by type below can
    // only find "Try again".
    std::unique_ptr<QWidget> card(VelmorNoteCard::make(
        note(N::Notice{"c", "It stopped.", "", std::string("go on")}), *thread, services, nullptr));
    auto* retry = card->findChild<VelmorInkLink*>();
    ASSERT_TRUE(retry);
    thread->reloadAll();
    EXPECT_TRUE(retry->isEnabled());
    thread->send("hello", {}, false);
    // Asserted first, because a disabled link proves nothing unless an answer is really running.
    ASSERT_TRUE(thread->running());
    // The same widget is checked before and after sending, so the card has to follow the thread by
    // itself, without being built anew.
    EXPECT_FALSE(retry->isEnabled());  // shown, not hidden
    EXPECT_FALSE(retry->isHidden());
}

TEST_F(NoteCards, TheManualCardComesFromItsMaker) {
    // Without a maker there is no card at all, so whoever calls make has to expect null for this
    // kind.
    EXPECT_EQ(VelmorNoteCard::make(note(N::Manual{}), *thread, services, nullptr), nullptr);
    // The maker is given the parent and returns a widget made for it; make is called again
    // afterwards with the changed services.
    services.manualCard = [](QWidget* parent) {
        auto* l = ::velmor::test::plainLabel(QStringLiteral("the manual"), parent);
        return static_cast<QWidget*>(l);
    };
    std::unique_ptr<QWidget> card(VelmorNoteCard::make(note(N::Manual{}), *thread, services, nullptr));
    ASSERT_TRUE(card);
    // The cast works only if the card is the maker's own label, handed on as it is and not wrapped
    // in another widget.
    EXPECT_EQ(qobject_cast<QLabel*>(card.get())->text(), QStringLiteral("the manual"));
}

}  // namespace
}  // namespace velmor
