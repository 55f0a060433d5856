/*
 * Tests the cards of the island against a fake board and a hand-driven clock. A test puts an
 * approval, question, helper card or finished notice on the board, builds the card or the whole
 * card view, clicks, and reads the calls the board recorded. Time moves only when a test advances
 * the clock, so click guards, motions and a notice's leaving can be checked at exact moments.
 * Views follow the board on publish, which is why values are set first and published afterwards.
 * Some tests also measure whether each text has its room and save pictures.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

#include "Velmor/board/ApprovalWording.h"
#include "Velmor/core/FakeClock.h"
#include "Velmor/island/IslandCardView.h"
#include "Velmor/island/IslandGeometry.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandOptionRow.h"
#include "Velmor/island/IslandPalette.h"
#include "Velmor/island/VelmorApprovalCard.h"
#include "Velmor/island/VelmorBoardCard.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/island/VelmorNoticeCard.h"
#include "Velmor/island/VelmorQuestionCard.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorQuietButton.h"
#include "Velmor/ui/VelmorStateDrop.h"
#include "Velmor/ui/VelmorStateLine.h"
#include "VelmorBuildPaths.h"
#include "shared/hook/HookEvent.h"
#include "tests/app/island/FakeIslandBoard.h"
#include "tests/app/island/QuietNeighbours.h"
#include "tests/gui/TextRoom.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// Everything a card needs, wired together. The order of members matters: the notch refers to the
// island, and the context, last, refers to all that comes before it. The neighbours' callback
// captures this, so a Rig must stay where it was built and not be copied or moved.
struct Rig {
    FakeClock clock;
    VelmorIsland island;
    VelmorNotch notch{island};
    test::FakeIslandBoard board;
    // Read through the callback at the time a card asks, so a test sets it before it builds the
    // card.
    bool reduceMotion = false;
    IslandNeighbours neighbours{test::quietNeighbours(
        [&](IslandNeighbours::Deps& n) { n.reduceMotion = [this] { return reduceMotion; }; })};
    IslandContext context{island, board, neighbours, clock, notch};
};

// The rules of "Always also saves:", item by item.
QStringList alwaysRules(const QWidget& card) {
    QStringList out;
    for (auto* item : card.findChildren<QLabel*>("approvalAlwaysRule")) out << item->text();
    return out;
}

// The island's card view over the rig's board, in the frame the panel gives it, on screen.
std::unique_ptr<IslandCardView> shownCard(Rig& rig) {
    // The order is needed: the view must exist before publish so that it hears of the card, and
    // the publish sets the island's card height, from which the frame below is computed. Set the
    // board's values before calling this.
    auto view = std::make_unique<IslandCardView>(rig.context);
    rig.board.publish();
    view->setGeometry(
        0, 0, VelmorBoardCard::kWidth,
        static_cast<int>(IslandGeometry::contentHeight(IslandView::Card, rig.island.cardHeight())));
    view->setStyleSheet("background:#000;");
    view->show();
    test::drainEvents();
    return view;
}

// A plain request that can have an Always button. Passing nullopt for always leaves the rule out;
// the waiting and inTerminal counts keep their defaults until a test sets them.
BoardApproval approval(std::string tool = "Bash", std::optional<std::string> always = "Bash(ls:*)") {
    BoardApproval a;
    a.id = "req-1";
    a.tool = std::move(tool);
    a.detail = "ls -la";
    a.always = std::move(always);
    a.folder = "proj";
    a.host = ClaudeHost{.bundleId = "org.gnome.Terminal", .name = "Terminal"};
    return a;
}

TEST(VelmorApprovalCard, AnswersOnlyAfterTheClickGuard) {
    Rig rig;
    VelmorApprovalCard card(approval(), rig.context);
    // The card was built at this same moment of the clock, so the three clicks fall inside the
    // guard and must be dropped, not kept for later.
    card.allowButton()->click();
    card.alwaysButton()->click();
    card.denyButton()->click();
    EXPECT_TRUE(rig.board.calls.empty());
    // A click at exactly 0.5 s already counts. The card stays usable after an answer here, so all
    // three buttons are recorded in the order they were pressed.
    rig.clock.advance(0.5);
    card.allowButton()->click();
    card.alwaysButton()->click();
    card.denyButton()->click();
    EXPECT_EQ(rig.board.calls, (std::vector<std::string>{"allow req-1", "always req-1", "deny req-1"}));
    // "Answer in" drops the request and brings the terminal forward, behind the same guard.
    VelmorApprovalCard fresh(approval(), rig.context);
    fresh.terminalButton()->click();
    EXPECT_EQ(rig.board.calls.size(), 3u);
    rig.clock.advance(0.5);
    fresh.terminalButton()->click();
    EXPECT_EQ(rig.board.calls.back(), "activate Terminal");
    // The request is dropped at index 3 and the terminal comes forward at index 4, so the dialog
    // is already back with the terminal when the user arrives there.
    EXPECT_EQ(rig.board.calls[3], "terminal req-1");
    // "Answer in " has 10 characters, "Terminal" 8 and the blank after it 1, which makes 19. What
    // the button shows after that is not compared.
    EXPECT_EQ(fresh.terminalButton()->text().left(19), "Answer in Terminal ");
}

TEST(VelmorApprovalCard, PlanCardHasNoAlwaysButton) {
    Rig rig;
    // The approval carries an always rule by default, and a plan still gets neither the button nor
    // the list. The plain card below lacks them for the other reason: it has no rule.
    VelmorApprovalCard card(approval("ExitPlanMode"), rig.context);
    EXPECT_EQ(card.alwaysButton(), nullptr);
    EXPECT_EQ(card.allowButton()->text(), "Approve plan");
    EXPECT_EQ(card.findChild<QLabel*>("cardWhat")->text(), "Plan ready");
    EXPECT_EQ(card.findChild<QWidget*>("approvalAlways"), nullptr);
    VelmorApprovalCard plain(approval("Bash", std::nullopt), rig.context);
    EXPECT_EQ(plain.alwaysButton(), nullptr);
    EXPECT_EQ(plain.allowButton()->text(), "Allow");
}

TEST(VelmorApprovalCard, AModeChangeSaysWhatItLetsClaudeCodeDo) {
    Rig rig;
    PermissionSuggestion mode;
    mode.kind = PermissionSuggestion::Kind::SetMode;
    mode.mode = "acceptEdits";
    mode.destination = "session";
    // The saved rule is worded for the reader, with the mode's own name in brackets. The
    // destination "session" becomes the words about how long it lasts.
    VelmorApprovalCard card(approval("Edit", ApprovalWording::alwaysRule({mode})), rig.context);
    EXPECT_EQ(alwaysRules(card), (QStringList{"let Claude Code edit files without asking (acceptEdits mode), "
                                              "until this session ends"}));
}

// What Always saves reads as a list in the card's own type, one rule an item, each whole on the card.
TEST(VelmorApprovalCard, AlwaysSavesIsAListInTheCardsType) {
    Rig rig;
    PermissionSuggestion rules;
    rules.kind = PermissionSuggestion::Kind::AddRules;
    rules.behavior = "allow";
    // Two rules in one suggestion share one item, joined by a comma. The folder suggestion is a
    // second item, so the list has two entries and not three.
    rules.rules = {{"Bash", "npm run build:*"}, {"Bash", "npm test:*"}};
    rules.destination = "localSettings";
    PermissionSuggestion folders;
    folders.kind = PermissionSuggestion::Kind::AddDirectories;
    folders.directories = {"/home/ada/code/shared-ui"};
    folders.destination = "session";
    rig.board.approvalValue = approval("Bash", ApprovalWording::alwaysRule({rules, folders}));
    rig.board.approvalValue->detail = "npm run build && npm test";
    const auto shown = shownCard(rig);
    IslandCardView& view = *shown;
    auto* title = view.findChild<QLabel*>("approvalAlwaysTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Always also saves:");
    EXPECT_EQ(
        alwaysRules(view),
        (QStringList{"allow Bash(npm run build:*), Bash(npm test:*), this project, on this computer only "
                     "(.claude/settings.local.json)",
                     "let it work in /home/ada/code/shared-ui, until this session ends"}));
    for (auto* item : view.findChildren<QLabel*>("approvalAlwaysRule")) {
        // The rules contain text from the request. As plain text, characters that look like markup
        // are shown as they are.
        EXPECT_EQ(item->textFormat(), Qt::PlainText);
        EXPECT_FALSE(QFontInfo(item->font()).fixedPitch()) << item->text().toStdString();
        EXPECT_EQ(item->font().family(), systemFont(11).family()) << item->text().toStdString();
    }
    // The helper returns the texts that lack room, so a failure prints which ones they are.
    EXPECT_EQ(test::textsShortOfRoom(&view), std::vector<std::string>{});
    // The picture is for looking at. The folder is created first because saving does not create
    // it, and the result of the save is not checked.
    const QString dir = QStringLiteral(VELMOR_BIN_DIR) + "/../artifacts/island";
    QDir().mkpath(dir);
    view.grab().save(dir + "/approval-always-list.png");
}

// Requests beyond the queue went to their terminals: the card says how many wait there, whole.
TEST(VelmorApprovalCard, SaysHowManyMoreWaitInTheirTerminals) {
    Rig rig;
    rig.board.approvalValue = approval("Bash", std::nullopt);
    // The two counts are separate: 5 wait in the queue, 2 went to their terminals, and the line
    // speaks only of the 2.
    rig.board.approvalValue->waiting = 5;
    rig.board.approvalValue->inTerminal = 2;
    const auto shown = shownCard(rig);
    IslandCardView& view = *shown;
    auto* line = view.findChild<QLabel*>("approvalInTerminal");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), "2 more wait in their terminals.");
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_EQ(test::textsShortOfRoom(&view), std::vector<std::string>{});
    const QString dir = QStringLiteral(VELMOR_BIN_DIR) + "/../artifacts/island";
    QDir().mkpath(dir);
    view.grab().save(dir + "/approval-in-terminals.png");

    // With nothing in the terminals the label is not created at all, so the card has no line that
    // says 0.
    rig.board.approvalValue->inTerminal = 0;
    VelmorApprovalCard none(*rig.board.approvalValue, rig.context);
    EXPECT_EQ(none.findChild<QLabel*>("approvalInTerminal"), nullptr);
}

TEST(VelmorQuestionCard, PicksAndSends) {
    Rig rig;
    BoardQuestion q;
    q.folder = "proj";
    // The last flag of each question says whether several options may be chosen: one for the
    // database, any number for the extras.
    q.ask.questions = {{"Which database?", "Storage", {{"SQLite", "small"}, {"Postgres", ""}}, false},
                       {"Which extras?", "", {{"Cache", ""}, {"Search", ""}}, true}};
    VelmorQuestionCard card(q, rig.context);
    EXPECT_FALSE(card.sendButton()->isEnabled());
    EXPECT_EQ(card.sendButton()->text(), "Send, 0 of 2 answered");
    card.optionButton(0, "SQLite")->click();
    card.optionButton(1, "Search")->click();
    card.optionButton(1, "Cache")->click();
    EXPECT_TRUE(card.sendButton()->isEnabled());
    card.sendButton()->click();
    // One list of picks per question. Within a question they keep the order of the clicks, so
    // Search comes before Cache although Cache is offered first.
    EXPECT_EQ(rig.board.lastPicks, (std::vector<std::vector<std::string>>{{"SQLite"}, {"Search", "Cache"}}));
    // A second click on a chosen extra takes it away. With both gone the second question has no
    // answer, and Send is disabled again.
    card.optionButton(1, "Search")->click();
    card.optionButton(1, "Cache")->click();
    EXPECT_FALSE(card.sendButton()->isEnabled());
    card.terminalButton()->click();
    EXPECT_EQ(rig.board.calls.back(), "closeQuestion");
}

TEST(VelmorQuestionCard, OptionMarksAndDescriptions) {
    Rig rig;
    BoardQuestion q;
    q.folder = "proj";
    q.ask.questions = {{"Which database?", "", {{"SQLite", "small and local"}, {"Postgres", ""}}, false},
                       {"Which extras?", "", {{"Cache", ""}}, true}};
    VelmorQuestionCard card(q, rig.context);
    // The positions checked at the end exist only after a layout, so the card gets a real size and
    // is shown first.
    card.resize(592, card.sizeHint().height());
    card.show();
    QApplication::processEvents();
    IslandOptionRow* sqlite = card.optionButton(0, "SQLite");
    IslandOptionRow* cache = card.optionButton(1, "Cache");
    struct Mark {
        IslandOptionRow* row;
        const char* symbol;
        QColor colour;
    };
    // The mark's shape tells the kind of question before anything is chosen: a circle where one
    // option can be picked, a square where several can.
    for (const Mark& m : {Mark{sqlite, "circle", IslandPalette::cardDim()},
                          Mark{cache, "square", IslandPalette::cardDim()}}) {
        EXPECT_EQ(m.row->markSymbol(), m.symbol);
        EXPECT_EQ(m.row->markColour(), m.colour);
    }
    sqlite->click();
    cache->click();
    // Chosen marks are amber, never the text's white.
    for (const Mark& m : {Mark{sqlite, "largecircle.fill.circle", IslandPalette::cardAmber()},
                          Mark{cache, "checkmark.square.fill", IslandPalette::cardAmber()}}) {
        EXPECT_EQ(m.row->markSymbol(), m.symbol);
        EXPECT_EQ(m.row->markColour(), m.colour);
    }
    // The description sits under the label, beside the mark, small and dim.
    QLabel* description = sqlite->descriptionLabel();
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->text(), "small and local");
    EXPECT_EQ(description->font(), systemFont(11));
    EXPECT_EQ(description->palette().color(QPalette::WindowText), IslandPalette::cardDim());
    QLabel* label = sqlite->findChild<QLabel*>("optionLabel");
    EXPECT_EQ(description->x(), label->x());
    // The label starts to the right of x = 21, and the description shares its left edge, so
    // neither runs under the mark.
    EXPECT_GT(label->x(), 8 + 13);
    EXPECT_GT(description->y(), label->y());
    // An option with an empty description gets no label for it, so it takes up no blank line.
    EXPECT_EQ(card.optionButton(0, "Postgres")->descriptionLabel(), nullptr);
}

TEST(VelmorNoticeCard, LeavesByItselfFromTheNoticesOwnMoment) {
    Rig rig;
    const long raisedAt = 5000;
    // The wall time gives the notice's age when the card appears and then stays at 5002. The rest
    // of the wait runs on the rig's clock, so an advance of 6.5 s means an age of 8.5 s.
    double wall = raisedAt + 2;  // the card appears 2 s after the notice was raised
    rig.board.finishedValue =
        BoardFinished{"s1", "api", {}, std::string("All tests pass"), false, test::atSecond(raisedAt)};
    VelmorNoticeCard card(*rig.board.finishedValue, rig.context, nullptr, [&] { return wall; });
    rig.clock.advance(6.5);  // 8.5 s after the notice
    EXPECT_TRUE(rig.board.finishedValue.has_value());
    rig.clock.advance(0.2);  // 8.7 s: time-up fired, leaving
    EXPECT_TRUE(rig.board.finishedValue.has_value());
    // The card has now been up for 7 s and the notice is 9 s old. The leaving motion has ended,
    // and only then does the card dismiss the notice on the board.
    rig.clock.advance(0.3);
    EXPECT_FALSE(rig.board.finishedValue.has_value());  // dismissed before the board's 9 s
}

// Lets the card's frame timer draw what the advanced clock shows, until its motions have ended.
void drawFrames(const VelmorNoticeCard& card) {
    test::drainEvents();
    EXPECT_TRUE(::velmor::test::waitFor([&] { return !card.moving(); }, 5000));
}

TEST(VelmorNoticeCard, TheDropFliesInAndTheWordsFollowItsLanding) {
    Rig rig;
    rig.board.session =
        IslandNoticeSession{"api", "Ran make", std::string("1 file changed"), {}, 1, 10.0, 40.0};
    rig.board.finishedValue =
        BoardFinished{"s1", "api", {}, std::string("All tests pass."), false, test::atSecond(100)};
    // The wall time equals the moment the notice was raised, so its age is 0 and its time does not
    // run out during the motions below.
    VelmorNoticeCard card(*rig.board.finishedValue, rig.context, nullptr, [] { return 100.0; });
    card.resize(VelmorNoticeCard::kWidth, card.sizeHint().height());
    card.show();
    // First frame: the drop is a hidden speck above the middle of the card's top edge; no words.
    EXPECT_EQ(card.arrival(), 0);
    EXPECT_EQ(card.wordsOpacity(), 0);
    EXPECT_LT(card.drop()->geometry().center().y(), 0);
    EXPECT_NEAR(card.drop()->geometry().center().x(), VelmorNoticeCard::kWidth / 2, 1);
    rig.clock.advance(0.3);
    EXPECT_GT(card.arrival(), 0.8);
    EXPECT_EQ(card.wordsOpacity(), 0);  // the words wait 0.32 s
    EXPECT_EQ(card.drop()->markOpacity(), 0);
    // The clock now stands at 0.6 s. The words began at 0.32 s, so after 0.28 s they are almost
    // fully there.
    rig.clock.advance(0.3);
    EXPECT_GT(card.wordsOpacity(), 0.9);
    // At 1.6 s the motions are over. The frames are drawn before the drop's place in its slot is
    // measured.
    rig.clock.advance(1);
    drawFrames(card);
    EXPECT_NEAR(card.drop()->geometry().center().x(), 44, 1);
    EXPECT_NEAR(card.drop()->geometry().center().y(), 44, 1);
    EXPECT_EQ(card.drop()->markOpacity(), 1);
    // The state line has its check mark; the step count and the facts are faint; Later is quiet.
    auto* line = card.findChild<VelmorStateLine*>();
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->showsSymbol());
    EXPECT_EQ(line->shownTexts(), (QStringList{"Done", "·", "1 step", "·", "1 file changed"}));
    for (const char* name : {"stateSteps", "stateExtra"}) {
        EXPECT_EQ(line->findChild<QLabel*>(name)->palette().color(QPalette::WindowText),
                  IslandPalette::inkFaint())
            << name;
    }
    EXPECT_NE(qobject_cast<VelmorQuietButton*>(card.laterButton()), nullptr);
    EXPECT_EQ(card.tint(), IslandPalette::inkGreen());
}

TEST(VelmorNoticeCard, NeutralResultsAndReducedMotion) {
    // The words decide the look when the run did not fail: a result that reads as neither good nor
    // bad gets a soft tint and no mark. The failed flag outranks them, so the same sentence turns
    // red and gets its mark.
    struct Case {
        const char* line;
        bool failed;
        bool reduce;
        QColor tint;
        bool mark;
    } cases[] = {
        {"I could not run the tests.", false, false, IslandPalette::inkSoft(), false},
        {"I could not run the tests.", true, false, IslandPalette::inkRed(), true},
        {"All tests pass.", false, true, IslandPalette::inkGreen(), true},
    };
    for (const Case& c : cases) {
        Rig rig;
        // Has to be set before the card is built, since the first check after showing the card
        // expects the drop to be in place with no time passed.
        rig.reduceMotion = c.reduce;
        rig.board.finishedValue =
            BoardFinished{"s1", "api", {}, std::string(c.line), c.failed, test::atSecond(100)};
        VelmorNoticeCard card(*rig.board.finishedValue, rig.context, nullptr, [] { return 100.0; });
        card.resize(VelmorNoticeCard::kWidth, card.sizeHint().height());
        // Compares two yes or no values: the drop has arrived at once exactly in the case with
        // reduced motion, and has not in the other two.
        card.show();
        // Under reduced motion the drop is in its slot at once.
        EXPECT_EQ(card.arrival() == 1, c.reduce) << c.line;
        rig.clock.advance(2);
        drawFrames(card);
        EXPECT_EQ(card.tint(), c.tint) << c.line;
        EXPECT_EQ(card.drop()->markOpacity(), c.mark ? 1 : 0) << c.line;
        EXPECT_EQ(card.findChild<VelmorStateLine*>()->showsSymbol(), c.mark) << c.line;
    }
}

TEST(VelmorNoticeCard, HeldWhileThePointerRests) {
    Rig rig;
    double wall = 100;
    rig.board.finishedValue = BoardFinished{"s1", "api", {}, {}, false, test::atSecond(100)};
    VelmorNoticeCard card(*rig.board.finishedValue, rig.context, nullptr, [&] { return wall; });
    // Stands for the pointer resting on the card. After 12 s the notice is well past its usual
    // time and must still be there.
    rig.board.held = true;
    rig.clock.advance(12);
    EXPECT_TRUE(rig.board.finishedValue.has_value());
    rig.board.held = false;
    // Letting go does not remove the notice in the same instant, but it must be gone 1.8 s later,
    // at 13.8 s on the clock.
    rig.clock.advance(1.8);
    EXPECT_FALSE(rig.board.finishedValue.has_value());
}

TEST(VelmorNoticeCard, LaterThenNewNoticeKeepsTheNewOne) {
    Rig rig;
    rig.board.finishedValue = BoardFinished{"s1", "api", {}, {}, false, test::atSecond(100)};
    VelmorNoticeCard card(*rig.board.finishedValue, rig.context, nullptr, [] { return 100.0; });
    // Later starts the leaving motion, and the dismissal comes only at its end. The new notice
    // arrives in between, so the card must dismiss its own notice and not whatever the board holds
    // by then.
    card.laterButton()->click();
    rig.board.finishedValue = BoardFinished{"s2", "web", {}, {}, false, test::atSecond(101)};
    rig.clock.advance(0.3);
    ASSERT_TRUE(rig.board.finishedValue.has_value());
    EXPECT_EQ(rig.board.finishedValue->sessionId, "s2");

    Rig go;
    go.board.finishedValue = BoardFinished{"s1", "api", {}, {}, false, test::atSecond(100)};
    VelmorNoticeCard other(*go.board.finishedValue, go.context, nullptr, [] { return 100.0; });
    other.go();
    go.clock.advance(0.3);
    // The notice is dismissed before the user is taken to the session, and both calls come only
    // after the leaving motion.
    EXPECT_EQ(go.board.calls, (std::vector<std::string>{"dismiss", "takeMeTo s1"}));
}

TEST(VelmorBoardCard, ShowsTheMostUrgentAndFollowsTheBoard) {
    Rig rig;
    VelmorBoardCard card(rig.context);
    EXPECT_EQ(card.shown(), BoardCardModel::Shown::Nothing);
    rig.board.finishedValue = BoardFinished{"s1", "api", {}, {}, false, test::atSecond(100)};
    rig.board.publish();
    EXPECT_EQ(card.shown(), BoardCardModel::Shown::Finished);
    // Publishes by itself. The finished notice is still on the board, but the approval is more
    // urgent and takes its place.
    rig.board.setApproval("a1");
    EXPECT_EQ(card.shown(), BoardCardModel::Shown::Approval);
    // Kept to compare identity: a card rebuilt for the same approval would start its guard again
    // and swallow a click the user is about to make.
    QWidget* first = card.content();
    rig.board.publish();  // same approval: the card (and its click guard) stays
    EXPECT_EQ(card.content(), first);
    rig.board.cardList.push_back({"h1", "Allow the helper to run tests?", "", {{CardChoice::Once, "Allow"}}});
    rig.board.publish();
    EXPECT_EQ(card.shown(), BoardCardModel::Shown::Helper);
}

// A helper card as the board hands it to the island: an irreversible command with every choice.
IslandHelperCard irreversibleCard(std::string id) {
    CardFacts facts;
    facts.id = id;
    facts.folder = "/home/u/shop";
    facts.kind = CardKind::Irreversible;
    facts.tool = "Bash";
    facts.detail = "git push --force origin main";
    facts.choices = {CardChoice::Once, CardChoice::Project, CardChoice::No};
    facts.late = true;
    return {id,
            "Velmor asks",
            facts.detail,
            {{CardChoice::Once, "Allow once"}, {CardChoice::Project, "Always"}, {CardChoice::No, "No"}},
            facts};
}

TEST(VelmorBoardCard, HelperCardsGuardTheFirstHalfSecondAndPutNoFirst) {
    Rig rig;
    // Moves the clock away from zero before a card is shown. A guard counted from zero would
    // already be over, so the test proves that it counts from the moment the card appears.
    rig.clock.advance(100);
    VelmorBoardCard card(rig.context);
    rig.board.cardList = {irreversibleCard("h1"), irreversibleCard("h2")};
    rig.board.publish();
    ASSERT_EQ(card.shown(), BoardCardModel::Shown::Helper);

    // Left to right: the refusal, the project-wide yes, the one-time yes; "No" is the primary
    // choice of an irreversible card and answers Escape.
    std::vector<QString> order;
    // The children are listed in the order they were added to the card, which the test takes as
    // their order from left to right.
    for (auto* b : card.content()->findChildren<QPushButton*>()) order.push_back(b->objectName());
    EXPECT_EQ(order, (std::vector<QString>{"no", "project", "once"}));
    auto* project = card.content()->findChild<QPushButton*>("project");
    ASSERT_TRUE(project);
    EXPECT_EQ(project->text(), "Always for this project");
    EXPECT_EQ(project->accessibleDescription(), "This cannot be undone.");
    // Escape is tied to the refusal, so a key pressed by reflex cannot approve a command that
    // cannot be undone.
    EXPECT_EQ(card.content()->findChild<QPushButton*>("no")->shortcut(), QKeySequence(Qt::Key_Escape));
    auto* meaning = card.content()->findChild<QLabel*>("meaning");
    ASSERT_TRUE(meaning);
    EXPECT_EQ(meaning->text(), "Danger: this cannot be undone. It can change things other people see.");
    EXPECT_EQ(card.content()->findChild<QLabel*>("waiting")->text(), "2 waiting");
    bool toldAway = false;
    for (auto* l : card.content()->findChildren<QLabel*>())
        toldAway |= l->text().startsWith("Your AI was told");
    EXPECT_TRUE(toldAway);

    // The island opens under the pointer: a click in the first half second answers nothing.
    project->click();
    rig.clock.advance(0.3);
    project->click();
    EXPECT_TRUE(rig.board.calls.empty());
    // 0.3 s and 0.25 s make 0.55 s since the card appeared, just past the guard. The two earlier
    // clicks left no call behind, so this one is the only entry.
    rig.clock.advance(0.25);
    project->click();
    EXPECT_EQ(rig.board.calls, (std::vector<std::string>{"helper h1 project"}));

    // The next card starts its own guard.
    rig.board.cardList.erase(rig.board.cardList.begin());
    rig.board.publish();
    card.content()->findChild<QPushButton*>("once")->click();
    EXPECT_EQ(rig.board.calls.size(), 1u);
    rig.clock.advance(0.5);
    card.content()->findChild<QPushButton*>("once")->click();
    EXPECT_EQ(rig.board.calls.back(), "helper h2 once");
}

// Each kind of card, as the island shows it, gives its words the room they need.
TEST(IslandCardsTextRoom, EveryCardGivesItsWordsTheirRoom) {
    PermissionSuggestion rules;
    rules.kind = PermissionSuggestion::Kind::AddRules;
    rules.rules = {{"Bash", "npm run build:*"}};
    rules.destination = "projectSettings";
    // Each case has a name for the failure message and a function that fills an empty board. The
    // cards are the ones the island can show, with text long enough to press on their frames.
    const struct {
        const char* name;
        std::function<void(Rig&)> put;
    } cases[] = {
        {"a command with Always",
         [&](Rig& rig) {
             // The same suggestion is given twice, so the Always part has to make room for two
             // items below a command that wraps.
             rig.board.approvalValue = approval("Bash", ApprovalWording::alwaysRule({rules, rules}));
             rig.board.approvalValue->detail =
                 "npm run build -- --mode production --out-dir /home/ada/code/shared-ui/dist && npm test";
             rig.board.approvalValue->waiting = 3;
         }},
        {"a long command",
         [](Rig& rig) {
             rig.board.approvalValue = approval("Bash", std::nullopt);
             std::string lines;
             // Forty lines, from "echo step 0" to "echo step 39", many more than a card shows
             // comfortably.
             for (int i = 0; i < 40; ++i) lines += "echo step " + std::to_string(i) + "\n";
             rig.board.approvalValue->detail = lines;
         }},
        {"a plan",
         [](Rig& rig) {
             rig.board.approvalValue = approval("ExitPlanMode", std::nullopt);
             rig.board.approvalValue->detail =
                 "1. Read the notes.\n2. Write the summary.\n3. Ask before sending.";
         }},
        {"a question",
         [](Rig& rig) {
             BoardQuestion q;
             q.folder = "proj";
             q.ask.questions = {{"Which database should the shop keep its orders in?",
                                 "Storage",
                                 {{"SQLite", "small and local, one file beside the app"}, {"Postgres", ""}},
                                 false}};
             rig.board.questionValue = q;
         }},
        {"a helper card",
         [](Rig& rig) {
             rig.board.cardList = {irreversibleCard("h1"), irreversibleCard("h2")};
         }},
        {"a finished notice",
         [](Rig& rig) {
             rig.board.finishedValue = BoardFinished{"s1", "api", {}, {}, false, test::atSecond(100)};
         }},
    };
    for (const auto& c : cases) {
        // A fresh rig for each case: the board shows the most urgent card, so a helper card left
        // from one case would hide the notice of the next.
        Rig rig;
        c.put(rig);
        const auto view = shownCard(rig);
        // The screen's scale is printed with a failure because text widths depend on it, and a
        // text may fit at one scale and not at another.
        EXPECT_EQ(test::textsShortOfRoom(view.get()), std::vector<std::string>{})
            << c.name << ", scale " << qApp->devicePixelRatio();
    }
}

TEST(IslandCardView, ReportsTheCardsHeight) {
    Rig rig;
    IslandCardView view(rig.context);
    // Publishing is enough for the height to reach the island; the view is not shown or given a
    // size here. The panel can therefore take its size from the card before it opens.
    rig.board.setApproval("a1");
    EXPECT_GT(rig.island.cardHeight(), 60);
    const double measured = rig.island.cardHeight();
    rig.board.clearApproval();
    // An empty board card reports 0, which never overwrites the last height.
    EXPECT_EQ(rig.island.cardHeight(), measured);
}

}  // namespace
}  // namespace velmor
