// The setup page's steps and the settings page, drawn offscreen: what each shows, that clicks
// reach the model, and that stored values show as they are. Each screen is also saved as a
// picture under the build folder, for looking at what is drawn.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <map>

#include "Velmor/core/GrantsAccess.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/setup/GuardedText.h"
#include "Velmor/setup/VelmorManualModel.h"
#include "Velmor/setup/VelmorOrdersModel.h"
#include "Velmor/setup/VelmorSettingsVisit.h"
#include "Velmor/setup/VelmorSkillsModel.h"
#include "Velmor/setupview/VelmorSettingsPage.h"
#include "Velmor/setupview/VelmorSetupPage.h"
#include "Velmor/ui/VelmorInkChoice.h"
#include "Velmor/ui/VelmorInkChoiceButton.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorSetupButton.h"
#include "VelmorBuildPaths.h"
#include "tests/app/setup/SetupFixture.h"
#include "tests/gui/PlainLabelWatch.h"
#include "tests/support/DirectConfigFile.h"
#include "tests/support/WaitFor.h"

namespace velmor::test {
namespace {

void dark(QWidget& w) {
    QPalette p = w.palette();
    p.setColor(QPalette::Window, QColor("#121110"));
    p.setColor(QPalette::Base, QColor("#1A1916"));
    p.setColor(QPalette::Text, QColor("#ECE6DC"));
    w.setPalette(p);
    w.setAutoFillBackground(true);
}

// Saves the widget as name.png in tests/screens beside the binary folder, making that folder
// first. The result of the save is not looked at, so a picture that cannot be written fails no
// test.
void picture(QWidget& w, const std::string& name) {
    // Widgets added to a shown page are shown, and laid out, on the turns after.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const QString dir = QString(VELMOR_BIN_DIR) + "/../tests/screens";
    QDir().mkpath(dir);
    w.grab().save(dir + "/" + QString::fromStdString(name) + ".png");
}

// Gives the first visible button whose title matches exactly, or null. Tests use both answers:
// null shows that a button is not offered. The page must be shown before the call, since a child
// of a hidden window does not count as visible.
QAbstractButton* button(QWidget& w, const QString& title) {
    for (auto* b : w.findChildren<QAbstractButton*>())
        if (b->text() == title && b->isVisible()) return b;
    return nullptr;
}

// Adds nothing to the fixture; it gives these tests a group name of their own.
class SetupPageTest : public SetupFixture {};

TEST_F(SetupPageTest, EveryStepDrawsItsHeadingAndTheListGoesToAnyStep) {
    chosen = top;
    auto& s = make();
    // Tests set just the facts they need. Those left unset must not keep the page from drawing.
    SetupViewFacts facts;
    facts.helperState = [] { return VelmorHelperState{}; };
    facts.folderShown = [] { return std::optional<std::string>("~/Velmor"); };
    VelmorSetupPage page(s, facts);
    dark(page);
    page.resize(900, 640);
    page.show();
    for (SetupStep step : kSetupSteps) {
        // The steps are opened by clicking their rows and not with s.go(), so it is the row's
        // click that has to move the model.
        auto* row = page.findChild<QPushButton*>(QString::fromStdString("setupStep-" + stepRaw(step)));
        ASSERT_NE(row, nullptr) << stepRaw(step);
        QTest::mouseClick(row, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(s.step(), step);
        bool headed = false;
        for (auto* l : page.findChildren<QLabel*>())
            if (l->text() == VelmorSetupPage::heading(step) && l->isVisible()) headed = true;
        EXPECT_TRUE(headed) << stepRaw(step);
        picture(page, "setup-" + std::to_string(stepNumber(step)) + "-" + stepRaw(step));
    }
    EXPECT_TRUE(s.marks().empty()) << "opening a step from the list marks nothing";
}

// The step list shows every title whole, the longest ("Getting to know you") in the bold of the
// current step too.
TEST_F(SetupPageTest, TheStepListCutsNoTitle) {
    auto& s = make();
    SetupViewFacts facts;
    facts.helperState = [] { return VelmorHelperState{}; };
    VelmorSetupPage page(s, facts);
    page.resize(900, 640);
    page.show();
    for (SetupStep step : kSetupSteps) {
        s.go(step);
        QApplication::processEvents();
        auto* row = page.findChild<QPushButton*>(QString::fromStdString("setupStep-" + stepRaw(step)));
        ASSERT_NE(row, nullptr);
        QLabel* title = nullptr;
        // The row is a button, but its title is a label inside it. The label's own room is
        // therefore what gets measured against the text.
        for (auto* l : row->findChildren<QLabel*>())
            if (l->text() == VelmorSetupPage::listTitle(step)) title = l;
        ASSERT_NE(title, nullptr) << stepRaw(step);
        // The list is drawn again for the step; its new rows are laid out in the event loop.
        VELMOR_WAIT_TRUE(
            title->contentsRect().width() >= title->fontMetrics().horizontalAdvance(title->text()), 5000)
            << stepRaw(step) << " is cut";
    }
}

TEST_F(SetupPageTest, ButtonsReachTheModel) {
    chosen = top;
    auto& s = make();
    SetupViewFacts facts;
    facts.helperState = [] { return VelmorHelperState{}; };
    facts.folderShown = [] { return std::optional<std::string>("~/Velmor"); };
    VelmorSetupPage page(s, facts);
    page.show();
    ASSERT_NE(button(page, "Start"), nullptr);
    // From here the test walks through setup by its buttons, with one jump by s.go() from Zazo to
    // You.
    QTest::mouseClick(button(page, "Start"), Qt::LeftButton);
    EXPECT_EQ(s.step(), SetupStep::Zazo);
    s.go(SetupStep::You);
    QApplication::processEvents();
    auto* name = page.findChild<QPlainTextEdit*>("setupName");
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name->viewport(), "Ana");
    // The typed letters are in the model before any button is clicked.
    EXPECT_EQ(s.name, "Ana");
    QTest::mouseClick(button(page, "No, it is mine"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(s.workComputer, false);
    QTest::mouseClick(button(page, "Keep My Answers"), Qt::LeftButton);
    // Keeping the answers moves to the next step, so the loop turns before that step's buttons are
    // looked up.
    QApplication::processEvents();
    // at() throws for a step without a mark, so a missing mark fails the test instead of being
    // added quietly.
    EXPECT_EQ(s.marks().at(SetupStep::You), SetupMark::Done);
    EXPECT_EQ(s.step(), SetupStep::Know);
    ASSERT_NE(button(page, "Skip for Now"), nullptr);
    QTest::mouseClick(button(page, "Skip for Now"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(s.step(), SetupStep::Today);
    // The last step can be left without a written Today, and that still finishes setup.
    QTest::mouseClick(button(page, "Finish Without It"), Qt::LeftButton);
    EXPECT_TRUE(s.finished());
}

// The route's check answers after the AI step is drawn: Next follows it, also when it turns bad.
TEST_F(SetupPageTest, AiNextFollowsACheckThatAnswersLater) {
    auto& s = make();
    // Shared between the test and the fact, so that the answer can change after the step is drawn.
    auto ready = std::make_shared<bool>(false);
    // Plays the part of whatever reports route changes. objectNameChanged is a signal every
    // QObject has, and it fires only when the name really changes, so the loop below alternates
    // between two names.
    QObject source;
    SetupViewFacts facts;
    facts.helperState = [] { return VelmorHelperState{}; };
    facts.routeReady = [ready] { return *ready; };
    // The context object is the receiver of the connection, which ends when that object is
    // destroyed.
    facts.watchRoutes = [&source](QObject* context, std::function<void()> changed) {
        QObject::connect(&source, &QObject::objectNameChanged, context, std::move(changed));
    };
    VelmorSetupPage page(s, facts);
    page.show();
    s.go(SetupStep::Claude);
    QApplication::processEvents();
    // Looks the button up at each call, so a redraw between calls cannot leave an old pointer in
    // use.
    auto next = [&] {
        for (auto* b : page.findChildren<VelmorSetupButton*>())
            if (b->text() == "Next" && b->isVisibleTo(&page)) return b;
        return static_cast<VelmorSetupButton*>(nullptr);
    };
    ASSERT_NE(next(), nullptr);
    EXPECT_FALSE(next()->isEnabled());
    auto* heading = page.findChild<QLabel*>("setupHeading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), "Install Claude Code first");
    for (bool answer : {true, false, true}) {
        *ready = answer;
        // The answer is set before the signal, because the page asks for it when the signal
        // arrives. Sender and receiver live in one thread, so the slot runs inside this call, and
        // the button and heading must be right as soon as it returns.
        source.setObjectName(answer ? "ready" : "not ready");
        EXPECT_EQ(next()->isEnabled(), answer);
        // Beside "Ready" the step no longer asks for Claude Code.
        EXPECT_EQ(heading->text(), answer ? "Your AI" : "Install Claude Code first");
    }
    // Up to here the same heading label was changed in place. A full redraw may replace it, so the
    // next line finds it again and does not use the earlier pointer.
    page.redraw();
    EXPECT_EQ(page.findChild<QLabel*>("setupHeading")->text(), "Your AI") << "drawn afresh while ready";
    QTest::mouseClick(next(), Qt::LeftButton);
    EXPECT_EQ(s.marks().at(SetupStep::Claude), SetupMark::Done);
}

TEST_F(SetupPageTest, DraftLinesStrikeByClick) {
    chosen = top;
    // Each drafted line has its number in front and its source in brackets at the end. The file is
    // in place before the step is opened, so the step has lines to show without a run.
    write(*chosen + "/data/.summary/know/draft.md",
          "## Who you are\n1. Ana (from sessions)\n2. A cat (from sessions)\n");
    auto& s = make();
    SetupViewFacts facts;
    facts.folderShown = [] { return std::optional<std::string>("~/Velmor"); };
    VelmorSetupPage page(s, facts);
    page.resize(900, 640);
    dark(page);
    page.show();
    s.go(SetupStep::Know);
    QApplication::processEvents();
    auto* second = page.findChild<QAbstractButton*>("knowLine-2");
    ASSERT_NE(second, nullptr);
    // Three pixels from the right edge, at half height: the whole row takes the click, not just
    // its words.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(second->width() - 3, second->height() / 2));
    QApplication::processEvents();
    // Row names count from 1 as the draft does, while knowLines() counts from 0, so knowLine-2 is
    // at(1).
    EXPECT_TRUE(s.knowLines().at(1).struck);
    EXPECT_NE(button(page, "Keep 1, Strike 1"), nullptr);
    picture(page, "setup-8-know-draft");
}

// The first-Today step follows the Today run: not written, writing, written with "Open Today"
// (which finishes setup and opens the page), or back with the failure on top.
TEST_F(SetupPageTest, FirstTodayFollowsTheRunAndOpensToday) {
    chosen = top;
    auto& s = make();
    // The facts below read these locals by reference. Each part of the test changes some of them
    // and redraws, and the values carry over into the next part.
    bool running = false;
    bool written = false;
    bool demo = false;
    std::optional<std::string> failure;
    VelmorHelperState helper{VelmorHelperState::Kind::Ready, {}};
    int writes = 0;
    int opened = 0;
    SetupViewFacts facts;
    facts.helperState = [&] { return helper; };
    facts.helperLine = [&]() -> std::optional<std::string> {
        if (helper.kind == VelmorHelperState::Kind::NeedsUpdate) return "The helper needs updating first.";
        return std::nullopt;
    };
    facts.route = [] { return std::string("anthropic-key"); };
    facts.folderShown = [] { return std::optional<std::string>("~/Velmor"); };
    facts.isDemo = [&] { return demo; };
    // Counts the call and reports success, but leaves running as it is; the test switches that by
    // hand.
    facts.writeToday = [&] {
        ++writes;
        return true;
    };
    facts.todayRunning = [&] { return running; };
    facts.todayWritten = [&] { return written; };
    facts.todayFailure = [&] { return failure; };
    // Tied to the same helper value as the other facts, so one assignment changes the state, the
    // line and the readiness together.
    facts.todayRunnerReady = [&] { return helper.kind == VelmorHelperState::Kind::Ready; };
    facts.openToday = [&] { ++opened; };
    VelmorSetupPage page(s, facts);
    page.resize(900, 640);
    dark(page);
    page.show();
    // Goes to another step and back, so that Today is drawn again from the facts as they now
    // stand.
    const auto redraw = [&] {
        s.go(SetupStep::Know);
        s.go(SetupStep::Today);
        QApplication::processEvents();
    };
    // Compares the whole text of a visible label, so a sentence that is cut or joined to another
    // does not match.
    const auto shows = [&](const QString& text) {
        for (auto* l : page.findChildren<QLabel*>())
            if (l->isVisible() && l->text() == text) return true;
        return false;
    };
    redraw();
    // The words "on your Anthropic key" and "billed to your key" follow from the route, which is
    // "anthropic-key" here.
    EXPECT_TRUE(
        shows("This is one run of Claude Code, on your Anthropic key, about a minute, and about $0.60 "
              "billed to your key."));
    ASSERT_NE(button(page, "Write My First Today"), nullptr);
    EXPECT_TRUE(button(page, "Write My First Today")->isEnabled());
    EXPECT_EQ(button(page, "Update the Helper\u2026"), nullptr);
    QTest::mouseClick(button(page, "Write My First Today"), Qt::LeftButton);
    EXPECT_EQ(writes, 1);

    // While the run goes on, the write button is gone and not just disabled, so a second run
    // cannot be started from it.
    running = true;
    redraw();
    EXPECT_TRUE(shows("Velmor is writing your Today\u2026"));
    EXPECT_EQ(button(page, "Write My First Today"), nullptr);

    running = false;
    failure = "The run stopped: no network.";
    // With the helper out of date the write button stays in view but is disabled, and the update
    // button appears beside it. The failure and the helper's line are both shown.
    helper = {VelmorHelperState::Kind::NeedsUpdate, "old"};
    redraw();
    EXPECT_TRUE(shows("The run stopped: no network."));
    EXPECT_TRUE(shows("The helper needs updating first."));
    ASSERT_NE(button(page, "Update the Helper\u2026"), nullptr);
    EXPECT_FALSE(button(page, "Write My First Today")->isEnabled());
    picture(page, "setup-9-first-today-failed");

    // The failure and the outdated helper are still set from the part before. A written Today
    // outranks both, and there is then nothing to finish without.
    written = true;
    redraw();
    EXPECT_TRUE(shows("Your first Today is written."));
    EXPECT_EQ(button(page, "Finish Without It"), nullptr);
    ASSERT_NE(button(page, "Open Today"), nullptr);
    // One click does three things: it finishes setup, marks the step done and opens the page once.
    QTest::mouseClick(button(page, "Open Today"), Qt::LeftButton);
    EXPECT_TRUE(s.finished());
    EXPECT_EQ(s.marks().at(SetupStep::Today), SetupMark::Done);
    EXPECT_EQ(opened, 1);

    // The demo folder is not the user's: nothing is written into it.
    demo = true;
    // written is still true here, so it is the demo flag alone that takes "Open Today" away.
    redraw();
    EXPECT_TRUE(shows("This needs your folder first (step 5)."));
    EXPECT_EQ(button(page, "Open Today"), nullptr);
    // The cost text is worked out from the route alone, so another route can be checked without
    // drawing a page. A login speaks of the plan's usage where a key speaks of a bill.
    EXPECT_EQ(VelmorSetupPage::firstTodayCost("claude-login"),
              "This is one run of Claude Code, on your Claude login, about a minute, and about $0.60 of your "
              "plan's usage (list price; the plan bills nothing extra).");
}

// Without a way to write Today the step still offers its buttons, and never says a part of
// Velmor is missing from this version.
TEST_F(SetupPageTest, FirstTodayWithoutAWriterSaysNothingOfAVersion) {
    chosen = top;
    auto& s = make();
    // Neither writeToday nor helperState is set, so the step has to draw with both absent.
    SetupViewFacts facts;
    facts.folderShown = [] { return std::optional<std::string>("~/Velmor"); };
    VelmorSetupPage page(s, facts);
    page.show();
    s.go(SetupStep::Today);
    QApplication::processEvents();
    // Hidden labels are looked at too, so the words may not wait anywhere in the page.
    for (auto* l : page.findChildren<QLabel*>())
        EXPECT_FALSE(l->text().contains("not part of this version")) << l->text().toStdString();
    ASSERT_NE(button(page, "Write My First Today"), nullptr);
    // The write button is visible but disabled, and "Finish Without It" remains as the way out of
    // the step.
    EXPECT_FALSE(button(page, "Write My First Today")->isEnabled());
    EXPECT_NE(button(page, "Finish Without It"), nullptr);
}

// Gathers the texts of the visible labels that have any. contains() on the returned list matches a
// whole entry, so a test has to give a label's full text; looking for a part means going through
// the entries.
QStringList shownTexts(QWidget& w) {
    QStringList out;
    for (auto* l : w.findChildren<QLabel*>())
        if (l->isVisible() && !l->text().isEmpty()) out << l->text();
    return out;
}

// The helper step: the green line names the runner's version once it is known, and while the
// files are missing "Check again" looks for them again (they may come from a package or by hand).
TEST_F(SetupPageTest, HelperStepNamesTheVersionAndChecksAgain) {
    auto& s = make();
    VelmorHelperState state{VelmorHelperState::Kind::NotInstalled, {}};
    std::optional<int> version;
    int checks = 0;
    SetupViewFacts facts;
    facts.helperState = [&] { return state; };
    facts.checkAgain = [&] { ++checks; };
    facts.runnerVersion = [&] { return version; };
    VelmorSetupPage page(s, facts);
    page.resize(900, 640);
    dark(page);
    page.show();
    s.go(SetupStep::Helper);
    QApplication::processEvents();
    ASSERT_NE(button(page, "Check again"), nullptr);
    EXPECT_NE(button(page, "Skip"), nullptr);
    // The click only has to reach checkAgain. The state stays NotInstalled, so the step still
    // shows the missing helper in the picture below.
    QTest::mouseClick(button(page, "Check again"), Qt::LeftButton);
    EXPECT_EQ(checks, 1);
    // More than three files are copied (the runner, its guard, tools and Python part, the sweep):
    // the words give no count.
    EXPECT_TRUE(
        shownTexts(page).contains("Velmor has no internet access, so it cannot start your AI by itself. "
                                  "Its helper files do that, on your own account or key."));
    for (const QString& t : shownTexts(page))
        EXPECT_FALSE(t.contains("Three", Qt::CaseInsensitive)) << t.toStdString();
    EXPECT_FALSE(QString(VelmorSetupPage::kInstallQuestion).contains("three"));
    picture(page, "setup-3-helper-missing");

    // The version is optional: with none known the line stands without brackets, and with 7 it
    // ends in "(version 7)".
    struct Case {
        std::optional<int> version;
        QString line;
    } cases[] = {{std::nullopt, "The helper is installed."}, {7, "The helper is installed (version 7)."}};
    state = {VelmorHelperState::Kind::Ready, {}};
    for (const Case& c : cases) {
        version = c.version;
        // Has the page read the facts again while it stays on the same step. Without this call the
        // changed locals would not show.
        page.factsChanged();
        QApplication::processEvents();
        EXPECT_TRUE(shownTexts(page).contains(c.line)) << c.line.toStdString();
        EXPECT_NE(button(page, "Next"), nullptr);
        EXPECT_EQ(button(page, "Skip"), nullptr) << "no skip once it is installed";
        EXPECT_EQ(button(page, "Check again"), nullptr);
    }
    picture(page, "setup-3-helper-ready");

    // Velmor removed under it: the step says so and offers only to quit.
    int quits = 0;
    // The first page was built before these two facts were set, so a second page is made for them.
    // It shares the model and therefore opens on the helper step as well.
    facts.quit = [&] { ++quits; };
    facts.helperLine = [] { return std::optional<std::string>("Velmor was uninstalled. Quit Velmor now."); };
    VelmorSetupPage gone(s, facts);
    gone.resize(900, 640);
    gone.show();
    // The kind is NeedsUpdate, which on the Today step brings an update button. With the third
    // field set as well, the step offers neither update nor skip, only the way to quit.
    state = {VelmorHelperState::Kind::NeedsUpdate, "Velmor moved since it was installed", true};
    gone.factsChanged();
    QApplication::processEvents();
    EXPECT_TRUE(shownTexts(gone).contains("Velmor was uninstalled. Quit Velmor now."));
    EXPECT_EQ(button(gone, "Update the Helper\u2026"), nullptr);
    EXPECT_EQ(button(gone, "Skip"), nullptr);
    ASSERT_NE(button(gone, "Quit Velmor"), nullptr);
    QTest::mouseClick(button(gone, "Quit Velmor"), Qt::LeftButton);
    EXPECT_EQ(quits, 1);
}

// The folder and projects steps with no folder, Zazo's made-up folder and the person's own.
TEST_F(SetupPageTest, FolderAndProjectsStepsFollowWhetherARealFolderIsChosen) {
    // The model gets no folder here. What the two steps show is steered by the folderShown and
    // isDemo facts.
    auto& s = make();
    std::optional<std::string> shown;
    bool demo = false;
    bool installed = true;
    int listsMade = 0;
    SetupViewFacts facts;
    facts.helperState = [&] {
        return VelmorHelperState{
            installed ? VelmorHelperState::Kind::Ready : VelmorHelperState::Kind::NotInstalled, {}};
    };
    facts.folderShown = [&] { return shown; };
    facts.isDemo = [&] { return demo; };
    // The page asks for the list widget and hands over its parent. A named label stands in for it,
    // so the test can tell whether the list was placed without building the real one.
    facts.folderList = [&](QWidget* parent) -> QWidget* {
        ++listsMade;
        auto* list = ::velmor::test::plainLabel("the folder list", parent);
        list->setObjectName("folderListStandIn");
        return list;
    };
    VelmorSetupPage page(s, facts);
    page.resize(900, 640);
    dark(page);
    page.show();
    // Opens a step and lets it be laid out, so the lookups that follow see the new widgets.
    const auto at = [&](SetupStep step) {
        s.go(step);
        QApplication::processEvents();
    };
    // A real folder is one that is shown and is not the demo. Zazo's folder has a path, yet it
    // must be treated just like having none: real is false in both rows.
    struct Case {
        const char* what;
        std::optional<std::string> shown;
        bool demo;
        bool real;
    } cases[] = {
        {"no folder", std::nullopt, false, false},
        {"Zazo's folder", std::string("~/.local/share/velmor/Zazo"), true, false},
        {"own folder", std::string("~/Velmor"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shown = c.shown;
        demo = c.demo;
        at(SetupStep::Folder);
        EXPECT_EQ(shownTexts(page).contains("Your folder: ~/Velmor"), c.real);
        // On the folder step "Next" and the other three buttons exclude each other: with a real
        // folder there is only "Next", without one there are the two ways to get a folder and
        // "Skip".
        EXPECT_EQ(button(page, "Next") != nullptr, c.real);
        EXPECT_EQ(button(page, "Make My Folder…") != nullptr, !c.real);
        EXPECT_EQ(button(page, "I Already Have One…") != nullptr, !c.real);
        EXPECT_EQ(button(page, "Skip") != nullptr, !c.real);
        at(SetupStep::Projects);
        EXPECT_EQ(page.findChild<QLabel*>("folderListStandIn") != nullptr, c.real);
        EXPECT_EQ(button(page, "Next") != nullptr, c.real) << "no Next without a folder to keep the list in";
        // On the projects step "Skip" is there in all three cases, also beside "Next".
        EXPECT_NE(button(page, "Skip"), nullptr);
        EXPECT_EQ(shownTexts(page).contains("This needs your folder first (step 5): the list is kept there."),
                  !c.real);
        picture(page, std::string("setup-6-projects-") + (c.real ? "own" : c.demo ? "zazo" : "none"));
    }
    // At least one and not an exact number, since the step may be drawn more than once and each
    // drawing may ask for a new list.
    EXPECT_GE(listsMade, 1);

    // Without a folder: making one needs the helper; choosing one the person has never waits.
    shown.reset();
    demo = false;
    installed = false;
    // The last case ended on the projects step, so this is a real change of step and draws the
    // folder step with the new facts.
    at(SetupStep::Folder);
    EXPECT_FALSE(button(page, "Make My Folder…")->isEnabled());
    EXPECT_TRUE(button(page, "I Already Have One…")->isEnabled());
    EXPECT_TRUE(shownTexts(page).contains(
        "Making a folder needs the helper (step 3). You can still choose one you already have."));
    installed = true;
    // The folder the panel will answer with, set before makeFolder() asks for it.
    panelAnswer = std::vector<std::string>{home + "/New"};
    s.makeFolder();
    QApplication::processEvents();
    // Nothing in the test brings the making to an end, so the model stays busy for the checks that
    // follow.
    ASSERT_TRUE(s.folderBusy());
    // The helper is installed again by now, so it is the running work that disables this button
    // and no longer the missing helper.
    EXPECT_FALSE(button(page, "Make My Folder…")->isEnabled());
    EXPECT_TRUE(button(page, "I Already Have One…")->isEnabled()) << "usable while a folder is made";
    picture(page, "setup-5-folder-making");
}

// Getting to know you: what it costs on the chosen route, the strike list with each line's heading
// and source, the Keep button's count, and "Next" once the kept lines are written.
TEST_F(SetupPageTest, KnowStepCostsStrikesAndMovesOnOnceWritten) {
    chosen = top;
    auto& s = make();
    // Read through a reference by the route fact. The texts for other routes are asked for
    // directly further down.
    std::string route = "anthropic-key";
    SetupViewFacts facts;
    facts.folderShown = [] { return std::optional<std::string>("~/Velmor"); };
    facts.route = [&] { return route; };
    VelmorSetupPage page(s, facts);
    page.resize(900, 700);
    dark(page);
    page.show();
    s.go(SetupStep::Know);
    QApplication::processEvents();
    EXPECT_TRUE(shownTexts(page).contains(
        "Two short runs of Claude Code, on your Anthropic key: the draft (about $0.30) and, after you strike "
        "lines, the write (about $0.25), billed to your key. Health, money and family stay out unless you "
        "switched them on."));
    EXPECT_TRUE(shownTexts(page).contains("What it may read (switch off what you like):"));
    EXPECT_EQ(
        VelmorSetupPage::knowCost("claude-login"),
        "Two short runs of Claude Code, on your Claude login: the draft (about $0.30) and, after you strike "
        "lines, the write (about $0.25), of your plan's usage. Health, money and family stay out unless "
        "you switched them on.");
    // A key route is billed to the key; a login, whichever program it runs, to the plan.
    EXPECT_TRUE(
        VelmorSetupPage::firstTodayCost("openai-key")
            .startsWith("This is one run of Codex, on your OpenAI key, about a minute, and about $0.60 "
                        "billed to your key."));
    EXPECT_TRUE(VelmorSetupPage::knowCost("codex-login")
                    .startsWith("Two short runs of Codex, on your ChatGPT login: the draft"));
    EXPECT_TRUE(VelmorSetupPage::knowCost("codex-login").contains("of your plan's usage."));
    picture(page, "setup-8-know-idle");

    // Starts the first run, which the fixture holds open until end() is called. The draft is
    // written in between, as the run would do it, so the file is there when the run ends.
    s.draftKnow();
    write(*chosen + "/data/.summary/know/draft.md",
          "## Who you are\n1. Ana, a nurse (from sessions)\n## What you work on\n2. A garden planner (from "
          "repos)\n");
    runs.at(0).end(0, {R"({"text": "Drafted."})"});
    QApplication::processEvents();
    auto* first = page.findChild<QAbstractButton*>("knowLine-1");
    auto* second = page.findChild<QAbstractButton*>("knowLine-2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The bracket at the end of a drafted line becomes the row's tooltip: "(from sessions)" turns
    // into "From sessions".
    EXPECT_EQ(first->toolTip(), "From sessions");
    EXPECT_EQ(second->toolTip(), "From repos");
    const auto target = [](QAbstractButton* row) { return row->findChild<QLabel*>("strikeTarget")->text(); };
    EXPECT_EQ(target(first), "Who you are");
    EXPECT_EQ(target(second), "What you work on");
    // With nothing struck the button says "Keep All"; from the first strike on it gives both
    // numbers.
    EXPECT_NE(button(page, "Keep All"), nullptr);
    EXPECT_NE(button(page, "Keep Nothing"), nullptr) << "leaving without keeping is its own button";
    EXPECT_EQ(button(page, "Skip for Now"), nullptr);
    // Near the left edge this time; the earlier strike test clicks near the right one.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(4, second->height() / 2));
    QApplication::processEvents();
    EXPECT_NE(button(page, "Keep 1, Strike 1"), nullptr);
    // Striking may draw the list again, so the row is found anew and the earlier pointer is not
    // used.
    second = page.findChild<QAbstractButton*>("knowLine-2");
    EXPECT_TRUE(second->findChild<QLabel*>("strikeText")->font().strikeOut());
    picture(page, "setup-8-know-struck");
    QTest::mouseClick(page.findChild<QAbstractButton*>("knowLine-1"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_NE(button(page, "Keep 0, Strike 2"), nullptr)
        << "striking every line still keeps by the same button";

    QTest::mouseClick(button(page, "Keep 0, Strike 2"), Qt::LeftButton);
    // Run 0 was the draft and run 1 is the write. Its input names the struck lines by their
    // numbers in the draft, not the kept ones.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].input, "strike: 1, 2");
    // Ends well but with an empty text, the case in which the step has no words from the run to
    // show.
    runs[1].end(0, {R"({"text": ""})"});
    QApplication::processEvents();
    EXPECT_EQ(s.step(), SetupStep::Today) << "a successful write moves on by itself";
    // Goes back on purpose: a step whose lines are written shows the outcome and "Next" in place
    // of the strike list's buttons.
    s.go(SetupStep::Know);
    QApplication::processEvents();
    EXPECT_TRUE(shownTexts(page).contains("Written.")) << "an empty outcome still says it was written";
    ASSERT_NE(button(page, "Next"), nullptr);
    EXPECT_EQ(button(page, "Skip for Now"), nullptr);
    QTest::mouseClick(button(page, "Next"), Qt::LeftButton);
    EXPECT_EQ(s.step(), SetupStep::Today);
    // The move is stored too, not just held in the model.
    EXPECT_EQ(settings->value(VelmorSetup::kStepKey).toString(), "today");
}

// A drafted line is the AI's: one of a mebibyte shows its start and how much more there is, without
// making the page wider than the window; invisible characters show as marks.
TEST_F(SetupPageTest, AHugeDraftedLineIsShownCutAndMarked) {
    chosen = top;
    // The 100 bytes left free hold the rest of the file: the heading, both numbers, both sources
    // and the second line come to 44 bytes, so the whole file stays 56 below the limit.
    const int size = static_cast<int>(GuardedText::kMaxBytes) - 100;  // as large as the reader takes
    write(*chosen + "/data/.summary/know/draft.md",
          "## Who\n1. " + std::string(size, 'a') + " (from x)\n2. look\u202Ehere (from y)\n");
    auto& s = make();
    SetupViewFacts facts;
    facts.folderShown = [] { return std::optional<std::string>("~/Velmor"); };
    VelmorSetupPage page(s, facts);
    page.resize(900, 640);
    dark(page);
    page.show();
    s.go(SetupStep::Know);
    QApplication::processEvents();
    auto* row = page.findChild<QAbstractButton*>("knowLine-1");
    ASSERT_NE(row, nullptr);
    const QString text = row->findChild<QLabel*>("strikeText")->text();
    // The start of the line is kept up to kLongLine characters and the rest is given as a number.
    // The line is plain "a", one byte to a character, so size is also its length in characters.
    EXPECT_TRUE(text.endsWith(QString("… (and %1 more characters)").arg(size - VelmorSetupPage::kLongLine)))
        << text.right(60).toStdString();
    // The page was set to 900 wide; a list wider than that would mean the long line had pushed it
    // out.
    EXPECT_LE(page.findChild<QWidget*>("strikeList")->width(), 900);
    // U+202E turns the direction of the text after it, so drawn as it is it would show "here"
    // backwards. The mark in its place keeps the order and makes the character visible.
    EXPECT_EQ(page.findChild<QAbstractButton*>("knowLine-2")->findChild<QLabel*>("strikeText")->text(),
              "look⟨U+202E⟩here");
    picture(page, "setup-8-know-long-line");
}

// The sheet draws a dark ground and the pages draw light words for it: a page must not put a pane of
// the application's palette (light by default) between them.
class DarkGround : public QWidget {
protected:
    // Paints the colour itself and leaves the palette alone. Children thus inherit the
    // application's palette, and any of them that fills its background covers the dark with that
    // palette's colour.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor("#121110")); }
};

// dark() is left out here on purpose of the check: it would darken a pane drawn by the page and
// hide the difference the test looks for.
TEST_F(SetupPageTest, TheSheetsGroundShowsThroughSetupAndSettings) {
    chosen = top;
    auto& s = make();
    SetupViewFacts facts;
    facts.folderShown = [] { return std::optional<std::string>("~/Velmor"); };
    DarkGround ground;
    ground.resize(900, 640);
    auto* layout = new QVBoxLayout(&ground);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new VelmorSetupPage(s, facts, &ground);
    layout->addWidget(page);
    ground.show();
    s.go(SetupStep::Projects);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const QImage drawn = ground.grab().toImage();
    // The ground's #121110 comes to a gray of 17, well below 60, while a light pane would lie far
    // above it.
    EXPECT_LT(qGray(drawn.pixel(700, 600)), 60) << "the empty part of the step shows the ground";
    EXPECT_LT(qGray(drawn.pixel(100, 600)), 60) << "and so does the step list's";

    VelmorSettingsVisit visit;
    VelmorSettingsPage::Deps parts;
    // Only the visit is given, so the settings page also has to draw without a config or any of
    // the models.
    parts.visit = &visit;
    auto* settingsPage = new VelmorSettingsPage(parts);
    // replaceWidget() hands back the layout item that held the old page, and the caller has to
    // delete it. The page itself is not deleted and stays a child of the ground.
    delete layout->replaceWidget(page, settingsPage);
    // Out of the layout but still a child, the old page would otherwise go on being drawn over the
    // ground and spoil the next grab.
    page->hide();
    settingsPage->show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_LT(qGray(ground.grab().toImage().pixel(850, 600)), 60) << "the settings page shows the ground";
}

// Keeps grants in a map. Only repos_depth is a grant key, which lets the test follow that one
// value through the map while the other limits come from config.json.
class GrantsHere : public GrantsAccess {
public:
    bool isGrantKey(const std::string& key) const override { return key == "repos_depth"; }
    // A key that is not in the map gives nullopt, which is different from a stored null.
    std::optional<nlohmann::json> value(const std::string& key) const override {
        auto it = copy.find(key);
        if (it == copy.end()) return std::nullopt;
        return it->second;
    }
    // Setting nullopt removes the key, so a reset done that way would leave no entry. The end of
    // the settings test relies on this to tell a written default from an absent one.
    void set(const std::string& key, const std::optional<nlohmann::json>& v) override {
        if (v)
            copy[key] = *v;
        else
            copy.erase(key);
    }
    // Open to the test, which sets the starting value in it and reads back what the page saved.
    std::map<std::string, nlohmann::json> copy;
};

TEST_F(SetupPageTest, SettingsShowStoredValuesAsTheyAreAndSaveAtOnce) {
    // now_max_lines has a usable value and week_ends a number where a day is expected, so the page
    // has to cope with both in one file.
    write(top + "/data/config.json", R"({"week_ends": 5, "now_max_lines": 12})");
    DirectConfigFile files;
    GrantsHere grants;
    grants.copy["repos_depth"] = 12;
    VelmorFolder folderModel(settings.get(), root + "/support", home, PanelRun{});
    VelmorConfig config(&folderModel, &files, &grants);
    VelmorPlaces places(&folderModel, settings.get(), &files, config, home, nullptr, PanelRun{});
    // The folder is chosen after the config was built on it, so reload() follows to read the file
    // just written. Both come before the page is drawn.
    folderModel.use(top, false, std::nullopt);
    config.reload();
    // The manual, orders and skills models get verbs that are left empty; the page needs the
    // models only to draw their parts.
    DirectorVerbs none;
    VelmorManualModel manual(none);
    VelmorOrdersModel orders(none);
    VelmorSkillsModel skills(none);
    VelmorSettingsVisit visit;
    VelmorSettingsPage::Deps parts;
    parts.config = &config;
    parts.manual = &manual;
    parts.orders = &orders;
    parts.skills = &skills;
    parts.visit = &visit;
    parts.folderChosen = [] { return true; };
    parts.isDemo = [] { return false; };
    parts.version = "1.0";
    // One missing tool is enough to bring up the problem line with its "Check Again" button,
    // looked for below.
    parts.facts.problems = [] {
        SetupProblems::Facts f;
        f.missingTools = {"socat"};
        return f;
    };
    VelmorSettingsPage page(parts);
    dark(page);
    page.resize(760, 900);
    page.show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    auto* depth = page.findChild<QLineEdit*>("limit-repos_depth");
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->text(), "12") << "out of range shows as stored, not clamped";
    // The stored 12 differs from the default of 3, so the reset link shows. domain_max_notes is
    // stored nowhere and counts as being at its default, so its link is hidden.
    EXPECT_TRUE(page.findChild<QWidget*>("reset-repos_depth")->isVisible());
    EXPECT_EQ(page.findChild<QLineEdit*>("limit-now_max_lines")->text(), "12");
    EXPECT_FALSE(page.findChild<QWidget*>("reset-domain_max_notes")->isVisible());
    auto* week = page.findChild<VelmorInkChoice*>("weekEnds");
    ASSERT_NE(week, nullptr);
    // Counting the chosen buttons proves that one and only one day is marked; the check inside the
    // loop alone would also pass with none.
    int chosen = 0;
    for (auto* b : week->buttons())
        if (b->chosen()) {
            ++chosen;
            EXPECT_EQ(b->text(), "Thursday") << "a week_ends of the wrong type counts as Thursday";
        }
    EXPECT_EQ(chosen, 1);
    EXPECT_NE(button(page, "Check Again"), nullptr) << "the missing-tool line shows";
    picture(page, "settings");
    // Compared as text and not as parsed values, so even a rewrite with the same content would be
    // noticed.
    const std::string before = read(top + "/data/config.json");
    EXPECT_EQ(before, R"({"week_ends": 5, "now_max_lines": 12})") << "showing the page writes nothing";
    depth->setText("4");
    // setText() does not send editingFinished, which Qt gives when the person presses Enter or
    // leaves the field. It is sent by hand here, because that is when the page saves.
    QMetaObject::invokeMethod(depth, "editingFinished");
    EXPECT_EQ(grants.copy["repos_depth"], 4);
    // Resetting writes the default itself, not an absent key the runner would fill its own way.
    auto* reset = page.findChild<VelmorInkLink*>("reset-repos_depth");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->text(), "Reset to 3");
    reset->click();
    EXPECT_EQ(grants.copy["repos_depth"], 3);
    // The link is the same object as before the click, hidden in place once the value equals the
    // default.
    QApplication::processEvents();
    EXPECT_FALSE(reset->isVisible()) << "at its default the link goes";
}

}  // namespace
}  // namespace velmor::test
