// The whole application put together over the platform fakes, as the program does before it
// starts anything: every part is made after what it reads, every desktop facility comes from the
// shell's bag of factories, and every entry the delegate and the island call on is filled. No
// helper or hook server is started; the private home of the test run holds its settings and folders.
#include "Velmor/shell/VelmorShell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/VelmorNotchKeeper.h"
#include "Velmor/reminders/VelmorCalendar.h"
#include "Velmor/runner/RunnerBridge.h"
#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/schedule/VelmorScheduler.h"
#include "Velmor/sheet/VelmorPage.h"
#include "Velmor/shell/ShellCapture.h"
#include "Velmor/shell/ShellCharacter.h"
#include "Velmor/shell/ShellReminders.h"
#include "Velmor/shell/ShellSetup.h"
#include "Velmor/shell/ShellSheet.h"
#include "Velmor/shell/ShellSheetView.h"
#include "Velmor/shell/ShellStage.h"
#include "Velmor/shell/ShellToday.h"
#include "Velmor/shell/VelmorAppDelegate.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTodayModel.h"
#include "Velmor/todayview/VelmorTodayHome.h"
#include "Velmor/todayview/VelmorTodayHomeModel.h"
#include "Velmor/todayview/VelmorTodayPage.h"
#include "shared/hook/HookEvent.h"
#include "tests/gui/WidgetChurn.h"
#include "tests/gui/shell/ShellFakeDesktop.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// The delegate's entries by name, each with whether it is filled. Taken apart member by member, so
// an entry added to ShellServices does not compile here until it is listed.
std::vector<std::pair<std::string, bool>> entries(const ShellServices& s) {
    const auto& [modelsRefresh, storeStart, schedulerStart, hookStart, hookRemoveSocket, helperLinkStart,
                 helperLinkStop, notchStart, notchOpenSheet, sheetShow, sheetGrow, islandMenuClosed,
                 openOnHover, setOpenOnHover, islandDisplay, setIslandDisplay, floatingStart,
                 setupStartIfNeeded, setupOpen] = s;
    return {{"modelsRefresh", bool(modelsRefresh)},
            {"storeStart", bool(storeStart)},
            {"schedulerStart", bool(schedulerStart)},
            {"hookStart", bool(hookStart)},
            {"hookRemoveSocket", bool(hookRemoveSocket)},
            {"helperLinkStart", bool(helperLinkStart)},
            {"helperLinkStop", bool(helperLinkStop)},
            {"notchStart", bool(notchStart)},
            {"notchOpenSheet", bool(notchOpenSheet)},
            {"sheetShow", bool(sheetShow)},
            {"sheetGrow", bool(sheetGrow)},
            {"islandMenuClosed", bool(islandMenuClosed)},
            {"openOnHover", bool(openOnHover)},
            {"setOpenOnHover", bool(setOpenOnHover)},
            {"islandDisplay", bool(islandDisplay)},
            {"setIslandDisplay", bool(setIslandDisplay)},
            {"floatingStart", bool(floatingStart)},
            {"setupStartIfNeeded", bool(setupStartIfNeeded)},
            {"setupOpen", bool(setupOpen)}};
}

using Seams = std::vector<std::pair<std::string, bool>>;

template <typename T>
void note(Seams&, const std::string&, const T&) {}
template <typename R, typename... A>
void note(Seams& out, const std::string& name, const std::function<R(A...)>& f) {
    out.emplace_back(name, bool(f));
}

// The seams among a bag's members, by the names the bag is taken apart into, with whether each is set.
template <typename... M>
Seams seamsOf(const std::string& names, const M&... members) {
    std::vector<std::string> list;
    std::string name;
    for (char c : names + ",") {
        if (c == ',') {
            list.push_back(name);
            name.clear();
        } else if (c != ' ') {
            name += c;
        }
    }
    Seams out;
    std::size_t i = 0;
    (note(out, list[i++], members), ...);
    return out;
}

// Takes a bag apart member by member, so a member added to it does not compile here until it is
// named, and lists its seams.
#define VELMOR_SEAMS(bag, ...)                     \
    [&] {                                          \
        const auto& [__VA_ARGS__] = bag;           \
        return seamsOf(#__VA_ARGS__, __VA_ARGS__); \
    }()

// The assembled shell with its island's sheet open on the Today page, and that page once it shows.
void openOnToday(ShellFakeDesktop& desktop, std::unique_ptr<VelmorShell>& shell, VelmorTodayPage*& page) {
    shell = std::make_unique<VelmorShell>(desktop.deps(), std::vector<std::string>{});
    ASSERT_TRUE(shell->claimInstance());
    shell->assemble();
    shell->services().notchStart();
    shell->services().notchOpenSheet();
    shell->neighbours().deps().showPage(pageRaw(VelmorPage::Today));
    page = nullptr;
    VELMOR_WAIT_TRUE(([&] {
                         for (QWidget* w : QApplication::allWidgets())
                             if (auto* p = qobject_cast<VelmorTodayPage*>(w); p && p->isVisible()) page = p;
                         return page != nullptr;
                     }()),
                     5000);
    test::drainEvents();
}

TEST(WholeShell, EverySeamTheShellGivesItsPartsIsSet) {
    ShellFakeDesktop desktop;
    auto shell = std::make_unique<VelmorShell>(desktop.deps(), std::vector<std::string>{});
    shell->assemble();
    const VelmorShell::Parts parts = shell->parts();
    const std::pair<const char*, Seams> bags[] = {
        {"ShellSheet",
         VELMOR_SEAMS(parts.sheet.deps(), board, notch, desktop, files, folder, places, runner, clock, store,
                      talk, settingsVisit, chatAppear, closeChatSelection, runnerVersion)},
        {"ShellSheetView",
         VELMOR_SEAMS(parts.sheetView.deps(), sheet, notch, neighbours, board, installer, folder, places,
                      store, notNow, files, today, scheduler, todayPages, setup, capture, chatPage,
                      schedulePage, chatAppear, chatFocus, backToSetup, readBack)},
        {"ShellStage", VELMOR_SEAMS(parts.stage.deps(), clock, reduceMotion, notch, board, drops, calendar,
                                    hints, morningLine)},
        {"ShellReminders", VELMOR_SEAMS(parts.reminders.deps(), settings, clock, scheduler, runner, appData,
                                        board, island, timeline, config, reduceMotion, stage, bubbleShows,
                                        notices, timers, microphoneInUse, openPage)},
        {"ShellCharacter", VELMOR_SEAMS(parts.character.deps(), settings, reduceMotion, notch, island, board,
                                        stage, moment, drops, pointerMoves, openPage)},
        {"ShellToday", VELMOR_SEAMS(parts.today.deps(), store, runner, clock, board, scheduler, config,
                                    folder, notNow, sheet, chat, stage, grow, installPanel, sessionLog,
                                    homeFolder, writeDay, calendar, drops)},
        {"ShellSetup",
         VELMOR_SEAMS(parts.setup.deps(), settings, places, runner, folder, projectPlaces, config, desktop,
                      calendar, store, link, chat, manual, visit, today, openToday, showPage, openSheet,
                      floatingSection, remindersSection, careSection, addOnsSection, showLimits,
                      settingsUnread, startFromDefaults)},
        {"ShellCapture",
         VELMOR_SEAMS(parts.capture.deps(), runner, thread, clock, screenArea, startSoon, seeIdeas)},
        {"VelmorNotchKeeper", VELMOR_SEAMS(parts.notchKeeper.deps(), notch, neighbours, log)},
        {"IslandNeighbours",
         VELMOR_SEAMS(shell->neighbours().deps(), storeNeedsCount, storeHasSummary, storeHasRingDecision,
                      ringDaysToRevisit, storeStart, storeStartSoon, stageShowing, floatingVisible,
                      avoidIsland, sheetOnBareChat, sheetCurrentPage, showPage, showPages, growSheet,
                      sheetKeys, chatRunning, todayRunning, schedulerRunning, actionsRunning,
                      chatFocusRequest, popUpIslandMenu, appHasModalWindow, folderHasTop, folderIsDemo,
                      trayMissing, chooseFolder, storeHasForYou, letterSentence, setupProblem, homeRefresh,
                      reduceMotion)},
    };
    // The notch's mood and calls read the very bag the island's views read.
    EXPECT_EQ(&parts.notchKeeper.deps().neighbours, &shell->neighbours());
    // A seam the shell leaves empty on purpose says why beside its member, and is named here.
    const std::set<std::string> emptyOnPurpose;
    for (const auto& [bag, seams] : bags) {
        for (const auto& [name, set] : seams) {
            if (emptyOnPurpose.count(std::string(bag) + "::" + name)) continue;
            EXPECT_TRUE(set) << bag << "::" << name;
        }
    }
}

TEST(WholeShell, AssemblesOverTheFakesAndFillsEveryEntryOfTheDelegate) {
    ShellFakeDesktop desktop;
    auto shell = std::make_unique<VelmorShell>(desktop.deps(), std::vector<std::string>{});
    ASSERT_TRUE(shell->claimInstance());
    shell->assemble();
    ASSERT_NE(shell->delegate(), nullptr);
    for (const auto& [name, filled] : entries(shell->services())) EXPECT_TRUE(filled) << name;
    // Everything of the desktop that assembling makes came from the bag, none from the desktop
    // itself; the rest is made when its user first asks (the sleep watch at the scheduler's start,
    // voice input when the chat first listens, the file manager when a file is first shown).
    for (const char* name :
         {"singleInstance", "fileWatch", "calendarSource", "dueTimer", "reduceMotion", "windowRaiser",
          "desktopNotices", "userTimers", "statusItem", "screens", "pointerMonitor", "panelHints"})
        EXPECT_GE(desktop.made[name], 1) << name;
    // Taken down in the shell's own order, with nothing started.
    shell.reset();
}

// The Today home hears of a finished turn from the board as it is saved: the log is read once.
TEST(WholeShell, TheTodayHomeTakesFinishedTurnsFromTheBoardNotTheFile) {
    ShellFakeDesktop desktop;
    auto shell = std::make_unique<VelmorShell>(desktop.deps(), std::vector<std::string>{});
    ASSERT_TRUE(shell->claimInstance());
    shell->assemble();
    const ShellToday& today = shell->parts().today;
    VelmorTodayHomeModel& home = today.home();
    home.load();
    ASSERT_EQ(home.reads(), 1);
    const std::size_t before = home.records().size();
    auto record = [&](nlohmann::json line) {
        line["session_id"] = "whole-shell";
        line["cwd"] = "/w/proj";
        Result<HookEvent> event = HookEvent::parse(line);
        ASSERT_TRUE(event);
        today.deps().board.record(*event);
    };
    for (int turn = 0; turn < 3; ++turn) {
        record({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "Tidy the notes"}});
        record({{"hook_event_name", "Stop"},
                {"last_assistant_message", "The notes are tidy now, all of them."}});
    }
    EXPECT_EQ(home.records().size(), before + 3);
    EXPECT_EQ(home.records().back().session, "whole-shell");
    EXPECT_EQ(home.records().back().state, "finished");
    EXPECT_EQ(home.reads(), 1);
    shell.reset();
}

// The Today page the sheet shows follows the board's hook events as the shell wires it: turn after
// turn of one session sets that session's row and the counts, and nothing of the home is built again.
TEST(WholeShell, TheShownTodayPageSetsFinishedTurnsInPlace) {
    ShellFakeDesktop desktop;
    std::unique_ptr<VelmorShell> shell;
    VelmorTodayPage* page = nullptr;
    openOnToday(desktop, shell, page);
    if (HasFatalFailure()) return;
    const ShellToday& today = shell->parts().today;
    auto turn = [&](const std::string& session, int n) {
        for (nlohmann::json line :
             {nlohmann::json{{"hook_event_name", "UserPromptSubmit"},
                             {"prompt", "Tidy the notes, part " + std::to_string(n)}},
              nlohmann::json{{"hook_event_name", "Stop"},
                             {"last_assistant_message", "The notes are tidy now, all of them."}}}) {
            line["session_id"] = session;
            line["cwd"] = "/w/proj";
            Result<HookEvent> event = HookEvent::parse(line);
            ASSERT_TRUE(event);
            today.deps().board.record(*event);
            // Under load each event comes in its own turn of the event loop.
            test::drainEvents();
        }
    };
    turn("other", 0);
    VelmorTodayHome* home = page->home();
    // Watched, not held: a home built again would take it away.
    QPointer<QWidget> history = home->findChild<QWidget*>("homeHistory");
    ASSERT_NE(history, nullptr) << "the finished turn has no row";
    test::WidgetChurn rows, lower, hero;
    history->installEventFilter(&rows);
    home->installEventFilter(&lower);
    home->findChild<QWidget*>("homeHero")->installEventFilter(&hero);
    turn("whole-shell", 0);
    EXPECT_EQ(rows.changes(), 1) << "a new session's turn adds its row, and only that";
    rows.added = rows.removed = 0;
    for (int n = 1; n <= 5; ++n) turn("whole-shell", n);
    EXPECT_EQ(rows.changes(), 0);
    EXPECT_EQ(lower.changes(), 0) << "the home was built again for a hook event";
    EXPECT_EQ(hero.changes(), 0);
    ASSERT_TRUE(history) << "the history was built again";
    EXPECT_EQ(home->findChild<QWidget*>("tileDone")->findChild<QLabel*>("count")->text(), "2");
    QStringList shown;
    for (QWidget* row : history->findChildren<QWidget*>("historyRow")) shown << row->accessibleName();
    EXPECT_EQ(shown.size(), 2) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.join("|").contains("part 5")) << shown.join(" | ").toStdString();
    shell.reset();
}

// Hook events set the shown Today page in place, so a source left unwired no longer shows at the
// next hook event: every other source the page reads builds it whole as the shell wires it.
TEST(WholeShell, TheShownTodayPageIsBuiltAgainForEverySourceButHookEvents) {
    ShellFakeDesktop desktop;
    std::unique_ptr<VelmorShell> shell;
    VelmorTodayPage* page = nullptr;
    openOnToday(desktop, shell, page);
    if (HasFatalFailure()) return;
    const ShellToday::Deps& d = shell->parts().today.deps();
    const ShellToday& today = shell->parts().today;
    const struct Source {
        const char* name;
        std::function<void()> change;
    } sources[] = {
        {"the calendar's meetings", [&] { emit d.calendar.meetingsChanged(); }},
        {"the scheduled jobs", [&] { emit d.scheduler.changed(); }},
        {"the settings", [&] { emit d.config.revisionChanged(1); }},
        {"the summary", [&] { emit d.store.summaryChanged(); }},
        {"the for-you record", [&] { emit d.store.forYouChanged(); }},
        {"today's words", [&] { emit d.store.todayWordsChanged(); }},
        {"what is put off", [&] { emit d.store.notNowRevisionChanged(); }},
        {"the day page", [&] { emit today.model().changed(); }},
        {"the runner's files", [&] { emit d.runner.files->filesPlaced(); }},
        {"the runner's route", [&] { emit d.runner.ai->changed(); }},
        {"the folder", [&] { emit d.folder.changed(); }},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        test::WidgetChurn built;
        page->home()->installEventFilter(&built);
        source.change();
        test::drainEvents();
        EXPECT_GT(built.added, 0) << "the shown page was not built again";
        page->home()->removeEventFilter(&built);
    }
    shell.reset();
}

// The island's window is made at its start, after the character whose drop it shows and which
// follows it; started, both are taken down in the shell's order.
TEST(WholeShell, StartsTheIslandAndTheFloatingCharacterAndTakesThemDown) {
    ShellFakeDesktop desktop;
    auto shell = std::make_unique<VelmorShell>(desktop.deps(), std::vector<std::string>{});
    shell->assemble();
    shell->services().notchStart();
    shell->services().floatingStart();
    QCoreApplication::processEvents();
    // The island's window follows the pointer and the session's sleep through the bag as well.
    EXPECT_EQ(desktop.made["sleepWatch"], 1);
    EXPECT_EQ(desktop.made["pointerMonitor"], 2);
    shell.reset();
}

}  // namespace
}  // namespace velmor
