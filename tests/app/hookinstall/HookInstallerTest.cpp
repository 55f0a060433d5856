/*
 * Drives the installer the way its window would: choosing a folder reads settings.json and
 * prepares a plan, apply() carries the plan out, and a later call can put the backup back. The
 * fixture supplies the folder picker, clock, log, relay and app settings file, so a test controls
 * what the installer sees and reads back what it wrote. A finished write drops the plan and
 * forgets the folder, which is why many tests choose again between steps. What must outlast one
 * installer, such as the installed flag and the earlier start mode, goes through the app settings
 * file in the temporary folder.
 */
#include "Velmor/hookinstall/HookInstaller.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <ctime>
#include <filesystem>

#include "tests/app/hookinstall/HookTestSupport.h"

namespace velmor {
namespace {

using test::TempFolder;
using HookInstallerKind = HookInstaller::PlanKind;
using HookInstallerLine = HookEntries::DiffLine;

// The picker, user folder and log callbacks capture the fixture, so a test can change picked or
// user after make() and the next call sees it. The home, relay path and configDir are copied in
// make(), so those must be set before it. An installer must not outlive the fixture.
class HookInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = dir / "home";
        claude = home + "/.claude";
        std::filesystem::create_directories(claude);
        relay = dir / "app/velmor-hook";
        // A tiny script is enough of a relay here: the installer tests compare its bytes and mode
        // and never run it.
        test::spit(relay, "#!/bin/sh\nexit 0\n", 0755);
        picked = claude;
    }

    // Each call gives a new installer over the same folders and the same app settings file, so
    // calling it twice in one test acts like closing and restarting the app.
    std::unique_ptr<HookInstaller> make() {
        HookInstaller::Deps o;
        o.home = home;
        o.pickFolder = [this]() {
            ++picks;
            return picked;
        };
        o.relaySource = relay;
        o.userFolder = [this]() { return user; };
        // Keeping the app's settings below the temporary folder stops tests from changing the
        // tester's real ones, and still lets one installer read what another stored.
        o.settingsFile = QString::fromStdString(dir / "config/Velmor.conf");
        o.log = [this](const std::string& line) { logged.push_back(line); };
        // A fixed clock makes names predictable: backups end in 20260314-091502 and the folder for
        // moved skills ends in 2026-03-14.
        o.now = test::fixedTime;
        o.configDir = configDir;
        return std::make_unique<HookInstaller>(std::move(o));
    }

    std::string settings() const { return claude + "/settings.json"; }

    TempFolder dir;
    std::string home, claude, relay;
    // An empty value stands for a person who cancels the folder dialog.
    std::optional<std::string> picked;
    std::optional<std::string> configDir;
    std::optional<HookInstaller::UserFolder> user;
    std::vector<std::string> logged;
    // Counts how often the folder dialog was opened, to tell a remembered folder from a new
    // question.
    int picks = 0;
};

TEST_F(HookInstallerTest, InstallPreviewsThenWritesWithBackupAndRelay) {
    const std::string original = test::corpus("other-hooks.json");
    test::spit(settings(), original, 0644);
    auto installer = make();
    EXPECT_FALSE(installer->installed());  // unknown until a folder is read

    installer->choose(HookInstallerKind::Install);
    ASSERT_TRUE(installer->claudeDir());
    EXPECT_EQ(installer->installed(), false);
    ASSERT_TRUE(installer->plan());
    // A copy, because apply() drops the installer's plan and the bytes are still needed below for
    // comparison.
    const HookInstaller::Plan plan = *installer->plan();
    EXPECT_EQ(plan.kind, HookInstallerKind::Install);
    EXPECT_EQ(plan.settings, settings());
    EXPECT_EQ(plan.original, original);
    EXPECT_EQ(plan.newBytes.back(), '\n');
    EXPECT_FALSE(plan.diff.empty());
    // Nothing is written by a preview.
    EXPECT_EQ(test::slurp(settings()), original);
    EXPECT_FALSE(test::exists(claude + "/velmor"));

    installer->apply();
    EXPECT_FALSE(installer->plan());
    EXPECT_FALSE(installer->claudeDir());
    EXPECT_FALSE(installer->failure()) << *installer->failure();
    EXPECT_EQ(installer->installed(), true);
    // The file must hold exactly the bytes that were previewed, and it keeps the 0644 mode it had
    // before.
    EXPECT_EQ(test::slurp(settings()), plan.newBytes);
    EXPECT_EQ(test::modeOf(settings()), 0644u);
    const std::string backup = claude + "/settings.json.bak-20260314-091502";
    EXPECT_EQ(installer->lastBackup(), backup);
    EXPECT_EQ(test::slurp(backup), original);
    EXPECT_EQ(test::slurp(claude + "/velmor/velmor-hook"), test::slurp(relay));
    EXPECT_EQ(test::modeOf(claude + "/velmor/velmor-hook"), 0755u);
    EXPECT_EQ(*installer->message(),
              "Installed. New Claude Code sessions now show in Velmor; sessions already open need a restart. "
              "A copy of the old file: ~/.claude/settings.json.bak-20260314-091502.");
    EXPECT_EQ(logged.back(), "Hook install: install, backup settings.json.bak-20260314-091502");
    // Opens the app's settings separately, to show that the outcome was stored and is not just
    // held by the installer.
    QSettings stored(QString::fromStdString(dir / "config/Velmor.conf"), QSettings::IniFormat);
    EXPECT_EQ(stored.value(HookInstaller::kInstalledKey).toBool(), true);

    // A second press finds no plan and does nothing.
    installer->apply();
    // One install logs one line, so a count still at 1 shows that the second press did no work.
    EXPECT_EQ(logged.size(), 1u);
}

TEST_F(HookInstallerTest, NoFileBeforeGivesANewFileAndSaysSo) {
    auto installer = make();
    installer->choose(HookInstallerKind::Install);
    ASSERT_TRUE(installer->plan());
    // No value here means there was no file, which is not the same as an empty file. Hence there
    // is no backup afterwards.
    EXPECT_FALSE(installer->plan()->original);
    installer->apply();
    EXPECT_EQ(*installer->message(),
              "Installed. New Claude Code sessions now show in Velmor; sessions already open need a restart. "
              "There was no settings file before.");
    EXPECT_FALSE(installer->lastBackup());
    // A file the installer creates is private to its owner; a file that existed before keeps its
    // own mode, as in the test above.
    EXPECT_EQ(test::modeOf(settings()), 0600u);
    EXPECT_EQ(logged.back(), "Hook install: install, backup none");
}

TEST_F(HookInstallerTest, RemoveTakesOutEntriesAndTheRelayFolder) {
    // This sample holds our entries next to a foreign one that runs fmt-file. The last two checks
    // rely on both being there.
    test::spit(settings(), test::corpus("previous-install.json"));
    test::spit(claude + "/velmor/velmor-hook", "old relay", 0755);
    auto installer = make();
    installer->choose(HookInstallerKind::Remove);
    EXPECT_EQ(installer->installed(), true);
    ASSERT_TRUE(installer->plan());
    installer->apply();
    EXPECT_EQ(installer->installed(), false);
    EXPECT_FALSE(test::exists(claude + "/velmor"));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message, with the backup's name, is left open.
    EXPECT_EQ(installer->message()->rfind(
                  "Velmor's hook is out of settings.json, and its relay is deleted. A copy", 0),
              0u);
    EXPECT_EQ(test::slurp(settings()).find("velmor-hook"), std::string::npos);
    EXPECT_NE(test::slurp(settings()).find("fmt-file"), std::string::npos);
}

// Removing the hook leaves settings.json as it was before the install: gone when the install made
// it and nothing else went in since, kept as the person's file in every other case.
TEST_F(HookInstallerTest, RemoveTakesAwayTheFileAnInstallMadeWhenNothingElseIsInIt) {
    auto installer = make();
    installer->choose(HookInstallerKind::Install);
    installer->apply();
    ASSERT_TRUE(test::exists(settings()));
    // Kept for three comparisons: the preview must not change it, the backup must equal it, and
    // putting back must bring it back.
    const std::string made = test::slurp(settings());

    installer->choose(HookInstallerKind::Remove);
    ASSERT_TRUE(installer->plan());
    // Taking the file away is a flag of its own with no new bytes, so the diff may show removed
    // lines but no added ones.
    EXPECT_TRUE(installer->plan()->takesFileAway);
    EXPECT_TRUE(installer->plan()->newBytes.empty());
    for (const auto& line : installer->plan()->diff) EXPECT_NE(line.kind, HookInstallerLine::Kind::Added);
    EXPECT_EQ(test::slurp(settings()), made);  // the preview writes nothing
    installer->apply();
    EXPECT_FALSE(installer->failure()) << *installer->failure();
    EXPECT_FALSE(test::exists(settings()));
    EXPECT_FALSE(test::exists(claude + "/velmor"));
    EXPECT_EQ(installer->installed(), false);
    const std::string backup = claude + "/settings.json.bak-20260314-091502";
    // The name has no "-2" suffix although the clock stands still: the install found no file to
    // back up, so this is the first backup made.
    EXPECT_EQ(test::slurp(backup), made);
    EXPECT_EQ(*installer->message(),
              "Velmor's hook is out of settings.json, and its relay is deleted. There was no settings file "
              "before the install, so there is none now. A copy of the old file: "
              "~/.claude/settings.json.bak-20260314-091502.");

    // Put back brings the file whole, and a second removal takes it away again.
    installer->restoreLastBackup();
    EXPECT_EQ(test::slurp(settings()), made);
    // The file being put back must not turn it into the person's own. That an install created it
    // has to survive the removal and the restore for this plan to take it away again.
    installer->choose(HookInstallerKind::Remove);
    ASSERT_TRUE(installer->plan());
    EXPECT_TRUE(installer->plan()->takesFileAway);
}

TEST_F(HookInstallerTest, RemoveKeepsTheFileThePersonHadOrAddedTo) {
    // Each case gives a single reason to keep the file. They differ in what was there before the
    // install and in what happened to the file between install and removal.
    struct Case {
        const char* name;
        std::optional<std::string> before;  // settings.json before the install; nullopt: none
        std::string added;                  // a key the person put in after the install
        bool linked = false;                // settings.json made a link to a file elsewhere
    };
    const std::vector<Case> cases = {
        {"an empty object before", std::string("{}\n"), ""},
        {"the person's own keys before", std::string("{\"model\": \"opus\"}\n"), ""},
        {"a key added since", std::nullopt, "\"theme\": \"dark\""},
        {"a link put in its place", std::nullopt, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The app's stored settings go as well as the .claude folder. Otherwise what one case
        // recorded about its install would decide the outcome of the next.
        std::filesystem::remove_all(dir / "config");
        std::filesystem::remove_all(claude);
        std::filesystem::create_directories(claude);
        if (c.before) test::spit(settings(), *c.before, 0644);
        auto installer = make();
        installer->choose(HookInstallerKind::Install);
        installer->apply();
        ASSERT_FALSE(installer->failure()) << *installer->failure();
        if (!c.added.empty()) {
            std::string text = test::slurp(settings());
            // Inserts right after the first brace, so the text starts with the new key and a
            // comma, followed by what was there. That stays valid JSON because the installed file
            // has at least the hooks key to follow the comma.
            text.insert(text.find('{') + 1, "\n  " + c.added + ",");
            test::spit(settings(), text, 0644);
        }
        if (c.linked) {
            const std::string elsewhere = dir / "dotfiles-settings.json";
            // The content is the same as the install wrote, just reached through a link, so it is
            // the link alone that makes the difference in this case.
            std::filesystem::rename(settings(), elsewhere);
            std::filesystem::create_symlink(elsewhere, settings());
        }
        installer->choose(HookInstallerKind::Remove);
        ASSERT_TRUE(installer->plan());
        EXPECT_FALSE(installer->plan()->takesFileAway);
        installer->apply();
        ASSERT_FALSE(installer->failure()) << *installer->failure();
        ASSERT_TRUE(test::exists(settings()));
        // Keeping the file must not mean skipping the removal: our entries still have to be gone,
        // while the added key has to be there.
        EXPECT_EQ(test::slurp(settings()).find("velmor-hook"), std::string::npos);
        if (!c.added.empty()) {
            EXPECT_NE(test::slurp(settings()).find(c.added), std::string::npos);
        }
    }
}

TEST_F(HookInstallerTest, TirvakIsFoundAndTakenOutWithoutTouchingItsFiles) {
    test::spit(settings(), test::corpus("tirvak.json"));
    test::spit(claude + "/tirvak/tirvak-hook", "theirs", 0755);
    auto installer = make();
    // Choosing with no kind reads the folder and updates what is known about it, without preparing
    // a plan. preview() can then build one for the folder already chosen, with no second dialog.
    installer->choose(std::nullopt);
    EXPECT_TRUE(installer->tirvakFound());
    EXPECT_FALSE(installer->plan());
    installer->preview(HookInstallerKind::RemoveTirvak);
    installer->apply();
    EXPECT_FALSE(installer->tirvakFound());
    // The sample contains both programs' entries, so this shows that the removal tells them apart.
    EXPECT_EQ(installer->installed(), true);  // our own entry stays
    EXPECT_TRUE(test::exists(claude + "/tirvak/tirvak-hook"));
    EXPECT_EQ(installer->message()->rfind(
                  "Tirvak's lines are out of settings.json. Tirvak's own files are not touched. ", 0),
              0u);
    EXPECT_EQ(logged.back().rfind("Hook install: removeTirvak, backup settings.json.bak-", 0), 0u);
}

TEST_F(HookInstallerTest, WrongFoldersAreRefusedBeforeAnythingIsRead) {
    auto installer = make();
    // The picker reads this when it is called, so changing it after make() works.
    picked = home;
    installer->choose(HookInstallerKind::Install);
    EXPECT_EQ(installer->failure(), "That folder is home, not .claude. Nothing was read.");
    EXPECT_FALSE(installer->claudeDir());
    EXPECT_FALSE(installer->plan());
    // The name is compared with case. This folder doesn't even exist, yet the refusal speaks of
    // its name, so the name is checked before the disk.
    picked = dir / ".Claude";
    installer->choose(HookInstallerKind::Install);
    EXPECT_EQ(installer->failure(), "That folder is .Claude, not .claude. Nothing was read.");
    // Cancelling changes nothing.
    picked.reset();
    installer->choose(HookInstallerKind::Install);
    // A cancelled dialog leaves the earlier message in place; it neither clears it nor sets a new
    // one.
    EXPECT_EQ(installer->failure(), "That folder is .Claude, not .claude. Nothing was read.");
    EXPECT_FALSE(installer->claudeDir());
}

TEST_F(HookInstallerTest, ConfiguredClaudeFolderCountsWhateverItsName) {
    // Has to be set before make(), which copies it. The claude member is moved along so that
    // settings() points into the same folder.
    configDir = dir / "claude-config";
    std::filesystem::create_directories(*configDir);
    picked = configDir;
    claude = *configDir;
    auto installer = make();
    installer->choose(HookInstallerKind::Install);
    ASSERT_TRUE(installer->plan()) << installer->failure().value_or("");
    installer->apply();
    EXPECT_EQ(installer->installed(), true);
    // Its entries are recognised as ours although the path lacks the usual marker.
    installer->choose(HookInstallerKind::Remove);
    // Recognition has to work from the configured folder's path, otherwise removal would find
    // nothing to take out and the entries would stay.
    ASSERT_TRUE(installer->plan());
    installer->apply();
    EXPECT_EQ(installer->installed(), false);
    EXPECT_FALSE(test::exists(settings()));  // there was none before the install
}

TEST_F(HookInstallerTest, FailedPreviewsShowTheFileMessageAndWriteNothing) {
    // The first input is valid JSON whose hooks value is an array, so it fails on its type. The
    // second has a trailing comma and the third a UTF-8 byte order mark before the object; both
    // fail in parsing. The file must come out unchanged, byte order mark included.
    struct Case {
        std::string bytes;
        std::string failure;
    } cases[] = {
        {"{\"hooks\": [] }",
         "settings.json: \"hooks\" has an unexpected type \u2014 Velmor has not touched it."},
        {"{\"a\": 1,}", "settings.json is not valid JSON \u2014 Velmor has not touched it."},
        {"\xEF\xBB\xBF{}", "settings.json is not valid JSON \u2014 Velmor has not touched it."},
    };
    for (const auto& c : cases) {
        test::spit(settings(), c.bytes);
        auto installer = make();
        installer->choose(HookInstallerKind::Install);
        EXPECT_FALSE(installer->plan());
        EXPECT_EQ(installer->failure(), c.failure);
        EXPECT_EQ(test::slurp(settings()), c.bytes);
    }
}

TEST_F(HookInstallerTest, AFileChangedAfterThePreviewIsNotOverwritten) {
    test::spit(settings(), "{}\n");
    auto installer = make();
    installer->choose(HookInstallerKind::Install);
    ASSERT_TRUE(installer->plan());
    // The plan was built from the older bytes, so writing it now would lose this change. apply()
    // has to notice that the file no longer matches what the preview read.
    test::spit(settings(), "{\"model\": \"opus\"}\n");  // Claude Code writes meanwhile
    installer->apply();
    EXPECT_EQ(installer->failure(),
              "settings.json changed since the preview. Nothing was written \u2014 review it again.");
    // The stale plan and the folder are both dropped, so the way on is to choose and preview
    // again.
    EXPECT_FALSE(installer->plan());
    EXPECT_FALSE(installer->claudeDir());
    EXPECT_EQ(test::slurp(settings()), "{\"model\": \"opus\"}\n");
}

TEST_F(HookInstallerTest, AMissingRelayStopsTheInstallBeforeSettingsAreTouched) {
    test::spit(settings(), "{}\n");
    // Only the source of the relay is missing; the settings file is fine. The relay has to be in
    // place before settings.json names it, or each hook would call a program that isn't there.
    std::filesystem::remove(relay);
    auto installer = make();
    installer->choose(HookInstallerKind::Install);
    installer->apply();
    EXPECT_EQ(installer->failure(), "The app is missing its compiled hook relay.");
    EXPECT_EQ(test::slurp(settings()), "{}\n");
    EXPECT_FALSE(installer->plan());
}

TEST_F(HookInstallerTest, PutBackRestoresTheBackupAndBacksUpWhatItReplaces) {
    const std::string original = test::corpus("compact.json");
    test::spit(settings(), original);
    auto installer = make();
    installer->choose(HookInstallerKind::Install);
    installer->apply();
    // These bytes become the content of the second backup, since putting back replaces the
    // installed file.
    const std::string installedBytes = test::slurp(settings());
    const std::string first = *installer->lastBackup();

    // Choosing the folder for the install already counted once, so the count starts over here.
    picks = 0;
    installer->restoreLastBackup();
    EXPECT_EQ(picks, 1);  // the folder was forgotten after the write, so it is asked for again
    EXPECT_EQ(test::slurp(settings()), original);
    EXPECT_FALSE(installer->lastBackup());
    EXPECT_FALSE(installer->claudeDir());
    EXPECT_EQ(installer->installed(), false);
    // With the clock fixed, the second backup gets the same stamp as the first. That name is
    // taken, so it becomes the stamp plus "-2" and the first backup is not overwritten.
    const std::string second = claude + "/settings.json.bak-20260314-091502-2";
    EXPECT_EQ(test::slurp(second), installedBytes);
    EXPECT_EQ(*installer->message(),
              "The old file is back, from ~/.claude/settings.json.bak-20260314-091502. "
              "The one it replaced: ~/.claude/settings.json.bak-20260314-091502-2.");
    EXPECT_EQ(logged.back(), "Hook install: put back settings.json.bak-20260314-091502");
    // A second restore does nothing.
    installer->restoreLastBackup();
    // The backup was used up by the first restore, so the call ends before the dialog and the
    // count stays at 1.
    EXPECT_EQ(picks, 1);
    (void)first;
}

TEST_F(HookInstallerTest, PutBackAfterARemovalBringsTheRelayBackOrRefuses) {
    // The backup holds entries that run the relay the removal deleted: without it every hook fails.
    for (bool relayFound : {true, false}) {
        // Both rounds start from the same installed state, whatever the round before left behind.
        std::filesystem::remove_all(claude);
        std::filesystem::create_directories(claude);
        test::spit(settings(), test::corpus("previous-install.json"));
        test::spit(claude + "/velmor/velmor-hook", "old relay", 0755);
        auto installer = make();
        installer->choose(HookInstallerKind::Remove);
        installer->apply();
        ASSERT_FALSE(test::exists(claude + "/velmor"));
        // Settings as the removal left them. In the round without a relay source they must still
        // be these bytes after the refusal.
        const std::string removed = test::slurp(settings());
        // Deleted after the removal has succeeded, so that it is the restore alone that meets the
        // missing relay.
        if (!relayFound) std::filesystem::remove(relay);

        installer->restoreLastBackup();
        if (relayFound) {
            EXPECT_EQ(test::slurp(settings()), test::corpus("previous-install.json"));
            // The relay comes from the app again, not from the "old relay" that the removal
            // deleted.
            EXPECT_EQ(test::slurp(claude + "/velmor/velmor-hook"), test::slurp(relay));
            EXPECT_EQ(test::modeOf(claude + "/velmor/velmor-hook"), 0755u);
            EXPECT_FALSE(installer->failure());
            EXPECT_EQ(installer->installed(), true);
        } else {
            EXPECT_EQ(installer->failure(),
                      "Could not put the old file back: The app is missing its compiled hook relay.");
            EXPECT_EQ(test::slurp(settings()), removed);
            EXPECT_TRUE(installer->lastBackup());  // it can be tried again
        }
        if (!relayFound) test::spit(relay, "#!/bin/sh\nexit 0\n", 0755);
    }
}

TEST_F(HookInstallerTest, PutBackWhenSettingsWereDeletedMakesNoNewBackup) {
    test::spit(settings(), "{\"x\": 1}\n");
    auto installer = make();
    installer->choose(HookInstallerKind::Install);
    installer->apply();
    // With no file in the way there is nothing to back up, so the message ends after its first
    // sentence and names no replaced file.
    std::filesystem::remove(settings());
    installer->restoreLastBackup();
    EXPECT_EQ(test::slurp(settings()), "{\"x\": 1}\n");
    EXPECT_EQ(*installer->message(),
              "The old file is back, from ~/.claude/settings.json.bak-20260314-091502.");
}

TEST_F(HookInstallerTest, CancelledFolderChoiceForPutBackOrMoveDoesNothing) {
    test::spit(settings(), "{}\n");
    auto installer = make();
    installer->choose(HookInstallerKind::Install);
    installer->apply();
    // The install has forgotten the folder, so both calls below need the dialog and get no answer.
    // That counts as a change of mind: no failure is shown and the backup stays available.
    picked.reset();
    installer->restoreLastBackup();
    EXPECT_TRUE(installer->lastBackup());
    EXPECT_FALSE(installer->failure());
    installer->moveClashesAside();
    EXPECT_FALSE(installer->failure());
}

TEST_F(HookInstallerTest, ApplyAfterTheFolderWasForgottenKeepsThePlan) {
    test::spit(settings(), "{}\n");
    auto installer = make();
    installer->choose(HookInstallerKind::Install);
    installer->apply();
    // Sets up a new plan and a chosen folder while the backup from the first install is still
    // waiting, which the restore below then uses.
    installer->choose(HookInstallerKind::Remove);
    ASSERT_TRUE(installer->plan());
    picked.reset();
    installer->restoreLastBackup();  // asks nothing: the folder is still chosen; then forgets it
    EXPECT_FALSE(installer->claudeDir());
    ASSERT_TRUE(installer->plan());
    // Without a chosen folder apply() does not use up the plan. This differs from a finished write
    // or a changed file, both of which drop it.
    installer->apply();
    EXPECT_TRUE(installer->plan());
}

TEST_F(HookInstallerTest, ClashingSkillsMoveAsideIntoADatedFolder) {
    const std::string top = dir / "velmor-folder";
    for (const char* name : {"plan", "review", ".hidden", "notes.md", "solo"})
        std::filesystem::create_directories(top + "/engine/skills/" + name);
    for (const char* name : {"review", "plan", ".hidden", "notes.md", "mine"})
        std::filesystem::create_directories(claude + "/skills/" + std::string(name));
    user = HookInstaller::UserFolder{top, false};
    auto installer = make();
    installer->choose(std::nullopt);
    // Four names occur on both sides, but ".hidden" and "notes.md" don't count even though they
    // are folders here. "solo" and "mine" each exist on one side only. The result comes in sorted
    // order, not in the order of creation.
    EXPECT_EQ(installer->clashes(), (std::vector<std::string>{"plan", "review"}));
    const std::string aside = claude + "/skills-moved-by-velmor-2026-03-14";
    EXPECT_EQ(installer->asideFolder(), aside);

    // "review" already sits in today's aside folder, so it stays.
    std::filesystem::create_directories(aside + "/review");
    installer->setShowingClashes(true);
    installer->moveClashesAside();
    // The list closes itself after the move, even when one skill could not be moved.
    EXPECT_FALSE(installer->showingClashes());
    EXPECT_TRUE(test::exists(aside + "/plan"));
    EXPECT_FALSE(test::exists(claude + "/skills/plan"));
    EXPECT_TRUE(test::exists(claude + "/skills/review"));
    EXPECT_EQ(*installer->message(),
              "Moved aside: plan, into ~/.claude/skills-moved-by-velmor-2026-03-14. "
              "Move one back into .claude/skills to use it again.");
    // A partial result fills both texts: the message names what moved and the failure names what
    // did not. Neither replaces the other.
    EXPECT_EQ(installer->failure(), "Not moved: review.");
    EXPECT_EQ(logged.back(), "Hook install: skills moved aside [\"plan\"], not moved [\"review\"]");
    EXPECT_FALSE(installer->claudeDir());
    EXPECT_EQ(installer->clashes(),
              std::vector<std::string>{"review"});  // recomputed before the folder is forgotten
}

TEST_F(HookInstallerTest, NoClashesWithoutAUserFolderOrInTheDemo) {
    // "plan" exists on both sides, so it would be reported as a clash if the condition under test
    // were ignored. Each part below switches on one reason for an empty list.
    const std::string top = dir / "velmor-folder";
    std::filesystem::create_directories(top + "/engine/skills/plan");
    std::filesystem::create_directories(claude + "/skills/plan");
    // The second field marks the demo, and with it set the clash is not reported.
    user = HookInstaller::UserFolder{top, true};
    auto installer = make();
    installer->choose(std::nullopt);
    EXPECT_TRUE(installer->clashes().empty());
    user.reset();
    installer->choose(std::nullopt);
    EXPECT_TRUE(installer->clashes().empty());
    user = HookInstaller::UserFolder{top, false};
    // Now the user folder is real, but .claude has no skills folder at all. That has to read as no
    // clashes, not as an error.
    std::filesystem::remove_all(claude + "/skills");
    installer->choose(std::nullopt);
    EXPECT_TRUE(installer->clashes().empty());
}

TEST_F(HookInstallerTest, StoredStateIsReadAtStartAndTheBookmarkKeyRemoved) {
    {
        // The inner scope matters: QSettings writes its pending values at the latest when it is
        // destroyed, so the file is complete before the installer reads it.
        QSettings s(QString::fromStdString(dir / "config/Velmor.conf"), QSettings::IniFormat);
        s.setValue(HookInstaller::kInstalledKey, true);
        s.setValue(HookInstaller::kBookmarkKey, "old");
    }
    auto installer = make();
    // Known without choosing a folder, unlike on a first run, where the state has no value yet.
    EXPECT_EQ(installer->installed(), true);
    QSettings s(QString::fromStdString(dir / "config/Velmor.conf"), QSettings::IniFormat);
    EXPECT_FALSE(s.contains(HookInstaller::kBookmarkKey));
    // An unreadable file changes nothing and reports nothing.
    test::spit(settings(), "not json");
    // A look at the folder without a kind is silent. The same bad file would give a failure if an
    // install had been asked for, as the failed previews above show.
    installer->choose(std::nullopt);
    EXPECT_EQ(installer->installed(), true);
    EXPECT_FALSE(installer->failure());
}

TEST_F(HookInstallerTest, RemovePreviewOfAFileWithoutOurEntriesStillMakesAPlan) {
    test::spit(settings(), test::corpus("other-hooks.json"));
    auto installer = make();
    installer->choose(HookInstallerKind::Remove);
    ASSERT_TRUE(installer->plan());
    // With nothing to take out, the diff shrinks to one Gap entry and has no added or removed
    // line.
    ASSERT_EQ(installer->plan()->diff.size(), 1u);
    EXPECT_EQ(installer->plan()->diff[0].kind, HookInstallerLine::Kind::Gap);
}

// settings.json without the hooks an install adds, as the installer prints it.
std::string withoutHooks(const std::string& bytes) {
    // Returning a word in place of the file makes a broken result show up as a readable mismatch
    // in the caller's comparison.
    auto parsed = OrderedJSON::parse(bytes);
    if (!parsed) return "unparsable";
    parsed->pairs().remove("hooks");
    // The printed text has no final newline of its own, so it is added here to match the files as
    // they are written.
    return parsed->text() + "\n";
}

TEST_F(HookInstallerTest, StartModeThroughInstallAndRemoveByteForByte) {
    constexpr const char* kAsks = "{\n  \"permissions\": {\n    \"defaultMode\": \"default\"\n  }\n}\n";
    // Each case is a full round: install, check the file, restart, remove, and check that the
    // starting bytes are back. A missing mode reads as "auto", and the offer is made just for that
    // or for a named "auto". A mode named otherwise is left alone whatever the switch says.
    struct Case {
        const char* name;
        std::optional<std::string> start;
        bool askFirst;
        std::string mode;       // the mode the preview reads
        bool offers;            // "Ask me first" offered
        std::string installed;  // the file after install, hooks left out
    };
    const std::string others =
        "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls)\"\n    ]\n  "
        "}\n}\n";
    const std::string othersAsking =
        "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls)\"\n    ],\n"
        "    \"defaultMode\": \"default\"\n  }\n}\n";
    auto withMode = [](const char* mode) {
        return std::string("{\n  \"permissions\": {\n    \"defaultMode\": \"") + mode + "\"\n  }\n}\n";
    };
    const Case cases[] = {
        {"no file, asking", std::nullopt, true, "auto", true, kAsks},
        {"no file, left in auto", std::nullopt, false, "auto", true, "{}\n"},
        {"empty object", "{}\n", true, "auto", true, kAsks},
        {"mode absent among other settings", others, true, "auto", true, othersAsking},
        {"mode absent, left in auto", others, false, "auto", true, others},
        {"auto named", withMode("auto"), true, "auto", true, kAsks},
        {"auto named, left", withMode("auto"), false, "auto", true, withMode("auto")},
        {"default already", withMode("default"), true, "default", false, withMode("default")},
        {"acceptEdits", withMode("acceptEdits"), true, "acceptEdits", false, withMode("acceptEdits")},
        {"bypassPermissions", withMode("bypassPermissions"), true, "bypassPermissions", false,
         withMode("bypassPermissions")},
        {"dontAsk", withMode("dontAsk"), true, "dontAsk", false, withMode("dontAsk")},
        {"auto mode turned off", "{\n  \"permissions\": {\n    \"disableAutoMode\": \"disable\"\n  }\n}\n",
         true, "default", false, "{\n  \"permissions\": {\n    \"disableAutoMode\": \"disable\"\n  }\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(claude);
        std::filesystem::create_directories(claude);
        // Removes the stored mode and installed flag of the case before, which the new installer
        // would otherwise pick up.
        std::filesystem::remove(dir / "config/Velmor.conf");
        if (c.start) test::spit(settings(), *c.start);

        auto installer = make();
        installer->choose(HookInstallerKind::Install);
        // Comes after choose() because flipping the switch remakes the plan; the checks below look
        // at the plan made last.
        installer->setAskFirst(c.askFirst);
        ASSERT_TRUE(installer->plan());
        ASSERT_TRUE(installer->plan()->startMode);
        EXPECT_EQ(installer->plan()->startMode->mode, c.mode);
        EXPECT_EQ(installer->plan()->offersAskFirst, c.offers);
        installer->apply();
        ASSERT_FALSE(installer->failure()) << *installer->failure();
        EXPECT_EQ(withoutHooks(test::slurp(settings())), c.installed);
        // The mode is written only if it was offered and the switch is on. For "auto named, left"
        // the offer is made but the switch is off, so nothing is recorded; for "default already"
        // the switch is on but there is no offer.
        const bool wrote = c.offers && c.askFirst;
        EXPECT_EQ(installer->modeRecord().has_value(), wrote);

        // A later start of the app removes it: what was there is remembered in the app's settings.
        installer = make();
        EXPECT_EQ(installer->modeRecord().has_value(), wrote);
        installer->choose(HookInstallerKind::Remove);
        installer->apply();
        ASSERT_FALSE(installer->failure()) << *installer->failure();
        EXPECT_FALSE(installer->modeRecord());
        if (c.start) {
            // Equality with the starting bytes covers the mode too: a mode that was absent is
            // absent again, and a named "auto" is back.
            EXPECT_EQ(test::slurp(settings()), *c.start);
        } else if (test::exists(settings())) {
            // Where there was no file, this check accepts either no file or an empty object.
            EXPECT_EQ(test::slurp(settings()), "{}\n");
        }
    }
}

TEST_F(HookInstallerTest, RemoveLeavesAModeThePersonChoseSince) {
    test::spit(settings(), "{}\n");
    auto installer = make();
    installer->choose(HookInstallerKind::Install);
    installer->apply();
    auto file = *OrderedJSON::parse(test::slurp(settings()));
    // This is a copy, so after the change it has to be set back into the file object, or the edit
    // would be lost.
    auto permissions = *file.pairs().get("permissions");
    permissions.pairs().set("defaultMode", OrderedJSON::quote("acceptEdits"));
    file.pairs().set("permissions", permissions);
    test::spit(settings(), file.text() + "\n");

    installer->choose(HookInstallerKind::Remove);
    installer->apply();
    // The install wrote "default" and the file now says "acceptEdits", so the value is no longer
    // the installer's to undo. Removal takes out the hooks, keeps this mode and still forgets its
    // record.
    EXPECT_EQ(test::slurp(settings()),
              "{\n  \"permissions\": {\n    \"defaultMode\": \"acceptEdits\"\n  }\n}\n");
    EXPECT_FALSE(installer->modeRecord());
}

TEST_F(HookInstallerTest, AProjectsOwnModeIsReadAndNotWritten) {
    user = HookInstaller::UserFolder{dir / "work", false};
    test::spit(dir / "work/.claude/settings.json", R"({"permissions": {"defaultMode": "auto"}})");
    test::spit(settings(), "{}\n");
    auto installer = make();
    installer->choose(HookInstallerKind::Install);
    ASSERT_TRUE(installer->plan());
    // This refers into the current plan, so it must not be used after preview() below replaces
    // that plan. The later checks therefore ask the installer again.
    const auto& reading = *installer->plan()->startMode;
    EXPECT_EQ(reading.mode, "auto");
    EXPECT_EQ(reading.source, ClaudeStartMode::Source::Project);
    EXPECT_EQ(reading.path, dir / "work/.claude/settings.json");
    // The mode is "auto", which would normally bring the offer, but it comes from the project's
    // file. The installer changes the settings.json in the chosen folder and not that one, so it
    // neither offers nor plans a mode.
    EXPECT_FALSE(installer->plan()->offersAskFirst);
    EXPECT_FALSE(installer->plan()->writesMode);

    // The local file outranks it.
    test::spit(dir / "work/.claude/settings.local.json", R"({"permissions": {"defaultMode": "default"}})");
    // The folder is still chosen, so a new preview is enough to have the mode files read again.
    installer->preview(HookInstallerKind::Install);
    EXPECT_EQ(installer->plan()->startMode->mode, "default");
    EXPECT_EQ(installer->plan()->startMode->source, ClaudeStartMode::Source::Local);
}

TEST_F(HookInstallerTest, TheSwitchRemakesThePreviewAndPutBackForgetsTheMode) {
    test::spit(settings(), "{}\n");
    auto installer = make();
    EXPECT_TRUE(installer->askFirst());
    installer->choose(HookInstallerKind::Install);
    // Looks at the installer's current plan on each call, so it can be asked again after the
    // switch is flipped. The four leading spaces are part of the match: they place the line inside
    // the permissions object.
    auto hasModeLine = [&] {
        for (const auto& line : installer->plan()->diff)
            if (line.kind == HookInstallerLine::Kind::Added &&
                line.text == "    \"defaultMode\": \"default\"")
                return true;
        return false;
    };
    EXPECT_TRUE(installer->plan()->writesMode);
    EXPECT_TRUE(hasModeLine());
    // Flipping the switch alone must rebuild the plan, both its flag and its diff, without another
    // choose() or preview().
    installer->setAskFirst(false);
    EXPECT_FALSE(installer->plan()->writesMode);
    EXPECT_FALSE(hasModeLine());
    installer->setAskFirst(true);
    EXPECT_TRUE(hasModeLine());

    installer->apply();
    EXPECT_TRUE(installer->modeRecord());
    installer->restoreLastBackup();
    EXPECT_EQ(test::slurp(settings()), "{}\n");
    // The restored file has no mode written by the install, so a remembered earlier mode would
    // have nothing left to undo. It must be gone from the installer and from the stored settings,
    // or a restart would bring it back.
    EXPECT_FALSE(installer->modeRecord());
    QSettings stored(QString::fromStdString(dir / "config/Velmor.conf"), QSettings::IniFormat);
    EXPECT_FALSE(stored.contains(HookInstaller::kModeBeforeKey));
}

TEST_F(HookInstallerTest, ChangesArePublished) {
    auto installer = make();
    QSignalSpy spy(installer.get(), &HookInstaller::changed);
    installer->choose(HookInstallerKind::Install);
    // A lower bound only, since one choice may announce several changes on its way.
    EXPECT_GE(spy.count(), 1);
    int before = spy.count();
    installer->cancelPlan();
    EXPECT_FALSE(installer->plan());
    // Dropping a plan has to be announced as well, or a window showing the preview would keep it
    // on screen.
    EXPECT_GT(spy.count(), before);
}

TEST(HookInstallerShownTest, WritesTheHomeFolderAsTilde) {
    EXPECT_EQ(HookInstaller::shown("/home/ada/.claude/x", "/home/ada"), "~/.claude/x");
    // The home path matches only up to a slash: "/home/adam" begins with "/home/ada" but is
    // another person's folder, so it stays in full. The home folder by itself is not shortened
    // either.
    EXPECT_EQ(HookInstaller::shown("/home/adam/x", "/home/ada"), "/home/adam/x");
    EXPECT_EQ(HookInstaller::shown("/home/ada", "/home/ada"), "/home/ada");
    EXPECT_EQ(HookInstaller::claudeFolder("/home/ada", std::nullopt), "/home/ada/.claude");
    // A configured folder wins over the one below home, and its trailing slash is dropped, so
    // "/cfg/" becomes "/cfg" and paths can be joined to it with a single slash.
    EXPECT_EQ(HookInstaller::claudeFolder("/home/ada", std::string("/cfg/")), "/cfg");
}

}  // namespace
}  // namespace velmor
