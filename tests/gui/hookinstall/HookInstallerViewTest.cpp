/*
 * Runs the hook installer's view against a real installer on a temporary home folder. A test
 * writes settings.json or skill folders, presses buttons by object name, and reads back labels,
 * button texts, the diff and the files on disk. The fixture's installer holds the state: the
 * granted folder, the waiting plan, the last message and the clash list. The view redraws from
 * that state, so tests may also call the installer directly and then look at the view. The usual
 * order is choose a folder, preview a plan, then apply or cancel it; an apply forgets the folder
 * again.
 */
#include "Velmor/hookinstallview/HookInstallerView.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include <gtest/gtest.h>
#include <filesystem>

#include "Velmor/hookinstall/HookInstaller.h"
#include "Velmor/sessionsview/VelmorSessionsPage.h"
#include "Velmor/ui/VelmorAppTheme.h"
#include "tests/app/hookinstall/HookTestSupport.h"

namespace velmor {
namespace {

using test::TempFolder;
using HookInstallerViewKind = HookInstaller::PlanKind;

// Holds one installer and one view per test. The installer's callbacks capture this and read
// picked and user when they are called, so a test can change either one after SetUp and the next
// call sees it.
class HookInstallerViewTest : public ::testing::Test {
protected:
    // The .claude folder and the relay source must exist before a test presses Install, because
    // the installer works on real files. The settings file also lies in the temporary folder, so
    // one test's state does not reach the next.
    void SetUp() override {
        home = dir / "home";
        claude = home + "/.claude";
        std::filesystem::create_directories(claude);
        test::spit(dir / "app/velmor-hook", "#!/bin/sh\nexit 0\n", 0755);
        picked = claude;
        HookInstaller::Deps o;
        o.home = home;
        // Takes the place of the folder dialog. The count lets a test tell a fresh request from
        // the reuse of a folder already granted, and an empty picked acts as a cancelled choice.
        o.pickFolder = [this]() {
            ++picks;
            return picked;
        };
        o.relaySource = dir / "app/velmor-hook";
        o.userFolder = [this]() { return user; };
        o.settingsFile = QString::fromStdString(dir / "config/Velmor.conf");
        o.log = [](const std::string&) {};
        install = std::make_unique<HookInstaller>(std::move(o));
        view = std::make_unique<HookInstallerView>(*install);
        view->resize(600, 800);
        view->show();
    }

    // Returns the first descendant with that object name and type, or null. With the default type
    // it finds any widget, which is enough for the checks that something is absent.
    template <typename T = QWidget>
    T* find(const char* name) const {
        auto all = view->findChildren<T*>(name);
        return all.isEmpty() ? nullptr : all.first();
    }
    // A missing label gives an empty string, so a comparison with real wording fails cleanly
    // instead of following a null pointer.
    QString text(const char* name) const {
        auto* l = find<QLabel>(name);
        return l ? l->text() : QString();
    }
    // The ASSERT leaves only this helper, not the calling test, so later checks still run after a
    // missing button. Pending events are run before the caller looks at the view again.
    void click(const char* name) {
        auto* b = find<QPushButton>(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
        QCoreApplication::processEvents();
    }
    // Lists the text of each push button, so an exact comparison also fails on an extra button. A
    // check box is not a QPushButton and stays out of the list.
    QStringList buttons() const {
        QStringList out;
        for (auto* b : view->findChildren<QPushButton*>()) out << b->text();
        return out;
    }

    // Members are destroyed in reverse order: the view goes before the installer it was built on,
    // and the temporary folder goes last, after everything that may use its files.
    TempFolder dir;
    std::string home, claude;
    std::optional<std::string> picked;
    std::optional<HookInstaller::UserFolder> user;
    int picks = 0;
    std::unique_ptr<HookInstaller> install;
    std::unique_ptr<HookInstallerView> view;
};

TEST_F(HookInstallerViewTest, FreshInstallerOffersOnlyShowMeTheChange) {
    EXPECT_EQ(text("titleLabel"), "Connect Claude Code");
    EXPECT_TRUE(text("introLabel").startsWith("To show your Claude Code sessions"));
    // The ellipsis marks a press that still has to ask for the folder. Once the folder is granted
    // the same button reads without it.
    EXPECT_EQ(buttons(), QStringList{"Show me the change\u2026"});
    EXPECT_EQ(find("folderLabel"), nullptr);
    EXPECT_EQ(find("noWayInLabel"), nullptr);
    EXPECT_EQ(find("tirvakWarning"), nullptr);
    EXPECT_EQ(find("failureLabel"), nullptr);
}

TEST_F(HookInstallerViewTest, InstallFlowShowsTheDiffThenTheOutcome) {
    test::spit(claude + "/settings.json", "{\n  \"model\": \"sonnet\"\n}\n");
    click("showChangeButton");
    EXPECT_EQ(picks, 1);
    auto* diff = find<QPlainTextEdit>("diffView");
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(diff->height(), 220);
    // Added lines carry "+ ", kept lines two blanks, gap lines no prefix.
    QStringList lines = diff->toPlainText().split('\n');
    EXPECT_EQ(lines.first(), "  {");
    EXPECT_TRUE(lines.contains("+   \"hooks\": {"));
    // The old line has no trailing comma. With "hooks" following it the line needs one, so the
    // diff shows the old form as removed although the setting keeps its value.
    EXPECT_TRUE(lines.contains("-   \"model\": \"sonnet\""));
    const auto& plan = *install->plan();
    // Counted from the plan itself, so the summary is held to the diff in hand and not to fixed
    // numbers that a change in the hook entries would break.
    int added = 0, removed = 0;
    for (const auto& l : plan.diff) {
        added += l.kind == HookEntries::DiffLine::Kind::Added;
        removed += l.kind == HookEntries::DiffLine::Kind::Removed;
    }
    // Only the added count carries a noun: 12 added and 1 removed reads "12 lines added, 1
    // removed", while a single added line reads "1 line added".
    EXPECT_EQ(text("summaryLabel"),
              QString("~/.claude/settings.json: %1 %2 added, %3 removed, and the relay written "
                      "to .claude/velmor/.")
                  .arg(added)
                  .arg(added == 1 ? "line" : "lines")
                  .arg(removed));
    EXPECT_EQ(buttons(), (QStringList{"Cancel", "Install"}));
    // The added rows are tinted green; kept rows have no background.
    QTextBlock block = diff->document()->firstBlock();
    EXPECT_EQ(block.blockFormat().background().style(), Qt::NoBrush);
    // One tinted row is enough. The rows are known by their "+ " prefix and the tint by its alpha
    // of 20 out of 255, which keeps the text readable on top of it.
    bool sawTint = false;
    for (; block.isValid(); block = block.next())
        if (block.text().startsWith("+ "))
            sawTint = sawTint || block.blockFormat().background().color().alpha() == 20;
    EXPECT_TRUE(sawTint);

    click("applyButton");
    EXPECT_EQ(find("diffView"), nullptr);
    EXPECT_EQ(text("titleLabel"), "Velmor's hook is installed");
    EXPECT_TRUE(text("messageLabel").startsWith("Installed. New Claude Code sessions now show in Velmor"));
    // Only the start of the backup's name is compared; what follows ".bak-" is left open.
    EXPECT_TRUE(text("messageLabel").contains("A copy of the old file: ~/.claude/settings.json.bak-"));
    // The folder was forgotten: the buttons read it again, with the note under them.
    EXPECT_EQ(buttons(), (QStringList{"Update Velmor's hook\u2026", "Remove Velmor's hook\u2026",
                                      "Put back the old file"}));
    EXPECT_EQ(text("noWayInLabel"),
              "Velmor reads your .claude folder only when you press one of these; it keeps no way in.");

    // Putting back must restore the old file byte for byte, which the last check reads from disk.
    // The button then goes, and the view offers the first connection again.
    click("putBackButton");
    EXPECT_EQ(text("titleLabel"), "Connect Claude Code");
    EXPECT_TRUE(text("messageLabel").startsWith("The old file is back, from ~/.claude/settings.json.bak-"));
    EXPECT_EQ(find("putBackButton"), nullptr);
    EXPECT_EQ(test::slurp(claude + "/settings.json"), "{\n  \"model\": \"sonnet\"\n}\n");
}

// After an install the view still fits the page's column: its notes wrap under the buttons
// instead of setting a least width past the panel's edge.
TEST_F(HookInstallerViewTest, TheInstalledViewFitsANarrowColumn) {
    click("showChangeButton");
    click("applyButton");
    ASSERT_TRUE(text("messageLabel").startsWith("Installed."));
    // Brings the layout up to date with the widgets the install just created, so the minimum size
    // below is not an old one.
    view->layout()->activate();
    EXPECT_LE(view->minimumSizeHint().width(), 560);
    // Read while the view is still 600 wide, before the resize to 560.
    const int buttonsRight = find<QPushButton>("removeHookButton")->geometry().right();
    view->resize(560, 800);
    QCoreApplication::processEvents();
    for (auto* label : view->findChildren<QLabel*>()) {
        if (!label->isVisible()) continue;
        // A label may sit inside a nested box, so its right edge is mapped into the view's own
        // coordinates before it is compared with the column's width.
        EXPECT_LE(label->mapTo(view.get(), QPoint(label->width(), 0)).x(), 560)
            << label->objectName().toStdString();
    }
    EXPECT_LE(buttonsRight, 560);
}

// On the Sessions page, the header's button reads Done while the installer's last word shows, and
// takes it away: the "Installed." line does not stay for the rest of the run.
TEST_F(HookInstallerViewTest, DoneOnTheSessionsPageTakesTheInstalledLineAway) {
    // The page shares the fixture's installer. The clicks below go to the fixture's own view, and
    // the page follows because both show the same state.
    VelmorSessionsPage page(VelmorSessionsPage::Deps{.installer = install.get()});
    page.resize(700, 560);
    page.show();
    auto* hook = page.findChild<QPushButton*>("hookButton");
    ASSERT_NE(hook, nullptr);
    click("showChangeButton");
    click("applyButton");
    ASSERT_TRUE(install->message());
    EXPECT_EQ(hook->text(), "Done");
    hook->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(install->message());
    EXPECT_EQ(hook->text(), "Hook\u2026");
    // Done hides the panel but does not delete it, so it can still be found among the page's
    // children.
    auto* panel = page.findChild<HookInstallerView*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(HookInstallerViewTest, GrantedAndInstalledPreviewsWithoutAskingAndShowsTheFolder) {
    test::spit(claude + "/settings.json", test::corpus("previous-install.json"));
    // Choosing with no plan kind grants the folder and stops there. This is the one pick of the
    // test; the later buttons reuse the granted folder.
    install->choose(std::nullopt);
    ASSERT_EQ(picks, 1);
    EXPECT_EQ(text("titleLabel"), "Velmor's hook is installed");
    EXPECT_EQ(text("folderLabel"), "~/.claude");
    EXPECT_EQ(find("noWayInLabel"), nullptr);
    click("removeHookButton");
    EXPECT_EQ(picks, 1);
    EXPECT_TRUE(text("summaryLabel").endsWith(" removed."));
    EXPECT_EQ(buttons(), (QStringList{"Cancel", "Remove"}));
    click("cancelButton");
    // Cancel drops the plan but keeps the folder, which is why the update button below still
    // leaves picks at 1. Nothing was written, and there is no button to put an old file back.
    EXPECT_FALSE(install->plan());
    EXPECT_EQ(buttons(), (QStringList{"Update Velmor's hook\u2026", "Remove Velmor's hook\u2026"}));
    click("updateHookButton");
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(buttons(), (QStringList{"Cancel", "Install"}));
}

TEST_F(HookInstallerViewTest, GrantedNotInstalledShowsTheButtonWithoutEllipsis) {
    install->choose(std::nullopt);
    EXPECT_EQ(buttons(), QStringList{"Show me the change"});
    EXPECT_EQ(text("folderLabel"), "~/.claude");
}

// While a plan waits, the warning's text stays but its button goes, so a second plan cannot be
// started from there. Taking the lines out writes no relay, and the summary must not mention one.
TEST_F(HookInstallerViewTest, TirvakWarningAndItsButtonHideWhileAPlanWaits) {
    test::spit(claude + "/settings.json", test::corpus("tirvak.json"));
    install->choose(std::nullopt);
    EXPECT_TRUE(text("tirvakWarningLabel").startsWith("Tirvak's hook is in this file too."));
    ASSERT_NE(find("takeTirvakOutButton"), nullptr);
    click("takeTirvakOutButton");
    EXPECT_EQ(install->plan()->kind, HookInstallerViewKind::RemoveTirvak);
    EXPECT_NE(find("tirvakWarningLabel"), nullptr);
    EXPECT_EQ(find("takeTirvakOutButton"), nullptr);
    EXPECT_EQ(buttons(), (QStringList{"Cancel", "Take Them Out"}));
    EXPECT_FALSE(text("summaryLabel").contains("relay"));
    click("applyButton");
    EXPECT_EQ(find("tirvakWarning"), nullptr);
    EXPECT_TRUE(text("messageLabel").startsWith("Tirvak's lines are out of settings.json."));
}

TEST_F(HookInstallerViewTest, ClashSectionListsMovesAndHidesDuringAPlan) {
    const std::string top = dir / "velmor-folder";
    std::filesystem::create_directories(top + "/engine/skills/plan");
    std::filesystem::create_directories(claude + "/skills/plan");
    // A clash is a folder of the same name under the user folder's engine/skills and under
    // .claude/skills, here "plan". It is set before choose so that the installer sees it when it
    // reads the folder.
    user = HookInstaller::UserFolder{top, false};
    install->choose(std::nullopt);
    EXPECT_EQ(text("clashLabel"),
              "1 of your own Claude Code skills have the same names as Velmor's: plan. Claude Code "
              "uses yours, not Velmor's, so Velmor's buttons and jobs would run your old ones.");
    EXPECT_EQ(find("clashLine"), nullptr);
    click("showMoveButton");
    EXPECT_EQ(picks, 1);  // the folder is already granted
    ASSERT_NE(find("clashLine"), nullptr);
    // The target folder's name has a part after the prefix that is not compared; the two checks
    // pin the start and the end of the line around it.
    EXPECT_TRUE(
        text("clashLine").startsWith("  .claude/skills/plan  \u2192  ~/.claude/skills-moved-by-velmor-"));
    EXPECT_TRUE(text("clashLine").endsWith("/plan"));
    click("clashCancelButton");
    EXPECT_EQ(find("clashLine"), nullptr);

    // Called on the installer without a click or an event run: the view must already have hidden
    // the clash box when the call returns, and must bring it back after the cancel.
    install->preview(HookInstallerViewKind::Install);
    EXPECT_EQ(find("clashBox"), nullptr);
    click("cancelButton");
    ASSERT_NE(find("clashBox"), nullptr);

    click("showMoveButton");
    click("moveAsideButton");
    EXPECT_TRUE(text("messageLabel").startsWith("Moved aside: plan, into ~/.claude/skills-moved-by-velmor-"));
    EXPECT_EQ(find("clashBox"), nullptr);
}

TEST_F(HookInstallerViewTest, ShowWhatWouldMoveWithACancelledChoiceKeepsTheListClosed) {
    const std::string top = dir / "velmor-folder";
    std::filesystem::create_directories(top + "/engine/skills/plan");
    std::filesystem::create_directories(claude + "/skills/plan");
    user = HookInstaller::UserFolder{top, false};
    install->choose(std::nullopt);
    // Forget the folder by a finished write, as after any action that writes.
    install->preview(HookInstallerViewKind::Install);
    install->apply();
    // The folder is forgotten but the clash found earlier still shows. Its button therefore has to
    // ask for the folder again, and the reset below makes that choice come back empty.
    ASSERT_FALSE(install->claudeDir());
    ASSERT_NE(find("clashBox"), nullptr);
    picked.reset();
    click("showMoveButton");
    EXPECT_FALSE(install->showingClashes());
    EXPECT_EQ(find("clashLine"), nullptr);
}

TEST_F(HookInstallerViewTest, FailuresShowInRedAtTheFoot) {
    // Valid JSON, but "hooks" holds a number. The installer must refuse it and leave the file as
    // it is, so no diff appears.
    test::spit(claude + "/settings.json", "{\"hooks\": 3}");
    click("showChangeButton");
    EXPECT_EQ(text("failureLabel"),
              "settings.json: \"hooks\" has an unexpected type \u2014 Velmor has not touched it.");
    EXPECT_EQ(find("diffView"), nullptr);
    // The folder's own name is checked before anything in it is read. The path ends in "home", so
    // that is the name in the message, which replaces the earlier failure.
    picked = home;
    install->choose(HookInstallerViewKind::Install);
    EXPECT_EQ(text("failureLabel"), "That folder is home, not .claude. Nothing was read.");
}

TEST_F(HookInstallerViewTest, GapLinesHaveNoPrefixAndNoBackground) {
    std::string big = "{\n";
    // Gives a file of 33 lines: the opening brace, 30 keys, "last" and the closing brace. The
    // changes come near its end, so the unchanged start is folded and the gap line is the first
    // block.
    for (int i = 0; i < 30; ++i) big += "  \"k" + std::to_string(i) + "\": " + std::to_string(i) + ",\n";
    big += "  \"last\": 0\n}\n";
    test::spit(claude + "/settings.json", big);
    click("showChangeButton");
    auto* diff = find<QPlainTextEdit>("diffView");
    ASSERT_NE(diff, nullptr);
    QTextBlock gap = diff->document()->firstBlock();
    EXPECT_EQ(gap.text(), "\u22EF");
    EXPECT_EQ(gap.blockFormat().background().style(), Qt::NoBrush);
}

TEST_F(HookInstallerViewTest, AutoModeIsExplainedAndTheSwitchChangesTheDiff) {
    // There is no settings.json in this test, and that already counts as auto mode, with the
    // switch on from the start.
    click("showChangeButton");
    EXPECT_EQ(
        text("autoModeLabel"),
        "Claude Code starts in auto mode here. In auto mode Claude Code decides for itself and asks "
        "nothing, so Velmor has nothing to show. With \u201CAsk me first\u201D Claude Code asks before it "
        "acts, and Velmor shows each question on the island.");
    auto* ask = find<QCheckBox>("askFirstCheckBox");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->text(), "Ask me first");
    EXPECT_TRUE(ask->isChecked());
    // Two characters of diff prefix and then four blanks of indent: the key sits one level down,
    // inside an object of the settings.
    const QString modeLine = "+     \"defaultMode\": \"default\"";
    EXPECT_TRUE(find<QPlainTextEdit>("diffView")->toPlainText().split('\n').contains(modeLine));
    // Saves a picture only when the variable names a folder. The checks after it do not depend on
    // the picture.
    if (const char* folder = std::getenv("VELMOR_HOOK_SHOTS")) {
        // On the app's own dark ground, as the Sessions page shows it.
        view->setPalette(VelmorAppTheme::palette());
        view->setAutoFillBackground(true);
        view->resize(600, 560);
        QCoreApplication::processEvents();
        view->grab().save(QString(folder) + "/auto-mode.png");
    }

    ask->click();
    QCoreApplication::processEvents();
    // Looked up again because the click makes a new plan and the view may have rebuilt its
    // widgets; the old pointer must not be used after that.
    ask = find<QCheckBox>("askFirstCheckBox");
    ASSERT_NE(ask, nullptr);
    EXPECT_FALSE(ask->isChecked());
    EXPECT_FALSE(find<QPlainTextEdit>("diffView")->toPlainText().split('\n').contains(modeLine));
    click("applyButton");
    EXPECT_EQ(test::slurp(claude + "/settings.json").find("defaultMode"), std::string::npos);
}

TEST_F(HookInstallerViewTest, ModesThatSkipCardsGetOneLineAndNoSwitch) {
    for (const char* mode : {"acceptEdits", "bypassPermissions", "dontAsk", "default"}) {
        SCOPED_TRACE(mode);
        // One fixture serves all four modes, so the plan left by the previous pass is dropped
        // first. On the first pass there is none to drop.
        install->cancelPlan();
        test::spit(claude + "/settings.json",
                   std::string("{\"permissions\": {\"defaultMode\": \"") + mode + "\"}}");
        // The first pass has no folder yet and goes through the button. Nothing is applied in this
        // loop, so the folder stays granted and later passes preview directly.
        if (install->claudeDir())
            install->preview(HookInstallerViewKind::Install);
        else
            click("showChangeButton");
        EXPECT_EQ(find("autoModeLabel"), nullptr);
        EXPECT_EQ(find("askFirstCheckBox"), nullptr);
        EXPECT_EQ(text("modeNoteLabel").toStdString(), ClaudeStartMode::cardNote(mode));
    }
}

}  // namespace
}  // namespace velmor
