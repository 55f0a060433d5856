// The setup actions: the folder verb and its refusals, keeping the answers in the manual and
// config.json, and recording the manual with the runner.
#include <unistd.h>

#include "Velmor/setup/ManualDigest.h"
#include "tests/app/setup/SetupFixture.h"

namespace velmor::test {
namespace {

// Tests set the fixture's answers, such as panelAnswer, configRefusal and manualState, drive the
// setup they get from make(), then look at what it left in runs, logs, accepted, config and the
// files. A run stays open until the test ends it with an exit status and output lines, so the
// state while it is going can be checked too.
class SetupActionsTest : public SetupFixture {};

// Each row pairs a raw refusal with the sentence it becomes. A folder that is not empty, or one
// that syncs, gets a whole new sentence; for “is inside Dropbox;” the name before the semicolon
// goes into the brackets. Other refusals keep their words and have the home folder shortened, so
// /home/ana/x becomes ~/x.
TEST_F(SetupActionsTest, PlainTurnsRefusalsIntoSentences) {
    const std::string h = "/home/ana";
    struct Case {
        std::string refusal, shown;
    } cases[] = {
        {"/home/ana/Velmor is not empty",
         "That folder already has files in it. Pick an empty or new folder."},
        {"/home/ana/Dropbox/Velmor is inside Dropbox; pick a folder that does not sync",
         "That place syncs to the cloud (Dropbox). Two computers writing one folder makes a mess, so pick a "
         "place "
         "that does not sync."},
        {"no place for /home/ana/x", "no place for ~/x"},
        {"pick a folder that does not sync",
         "That place syncs to the cloud (pick a folder that does not sync). Two "
         "computers writing one folder makes a mess, so pick a place that does "
         "not sync."},
        {"/home/anabel stays", "~bel stays"},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmorSetup::plain(c.refusal, h), c.shown) << c.refusal;
    // Replacing a home of “/” would turn “/x” into “~x”.
    EXPECT_EQ(VelmorSetup::plain("/x", "/"), "/x") << "a root home is not replaced";
}

TEST_F(SetupActionsTest, MakeFolderRunsTheVerbAndAdoptsWhatItMade) {
    const std::string place = home + "/New";
    panelAnswer = std::vector<std::string>{place};
    auto& s = make();
    s.go(SetupStep::Folder);
    s.makeFolder();
    EXPECT_EQ(lastPanel.kind, PanelRequest::Kind::Save);
    EXPECT_EQ(lastPanel.prompt, "Make Folder");
    EXPECT_EQ(lastPanel.startDir, home) << "the panel opens at home, not where the program was started";
    EXPECT_EQ(lastPanel.name, "Velmor");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args,
              (std::vector<std::string>{"new-folder", place, "--engine", "/opt/velmor/engine"}));
    EXPECT_TRUE(s.folderBusy());
    EXPECT_EQ(s.folderLine(), "Making ~/New…");
    // Success takes exit 0 together with a FOLDER line. Until this arrives nothing is adopted;
    // after it the busy line is cleared, the folder is put to use and setup moves on to Projects.
    runs[0].end(0, {"velmor-runner: FOLDER " + place});
    EXPECT_FALSE(s.folderBusy());
    EXPECT_FALSE(s.folderLine());
    EXPECT_EQ(used, std::vector<std::string>{place});
    EXPECT_EQ(s.step(), SetupStep::Projects);
    EXPECT_EQ(logs.at(0), "Velmor setup: folder made");
    for (const auto& line : logs)
        EXPECT_EQ(line.find(home), std::string::npos) << "no path in the log: " << line;
}

TEST_F(SetupActionsTest, MakeFolderFailuresLeaveAPlainLine) {
    // The first row exits with 0 but prints no FOLDER line, and still counts as a failure. In the
    // last row the screen and the log differ: the screen shows ~/New, while the log turns the
    // chosen path into “the chosen folder” and shortens the other one to ~/Dropbox.
    struct Case {
        std::string name;
        int status;
        std::vector<std::string> lines;
        std::string shown, logged;
    } cases[] = {
        {"no folder line", 0, {}, VelmorSetup::kNotMade, "Velmor setup: folder refused: exit 0"},
        {"refused",
         3,
         {"velmor-runner: REFUSED HOME/New is not empty"},
         "That folder already has files in it. Pick an empty or new folder.",
         "Velmor setup: folder refused: the chosen folder is not empty"},
        {"home in refusal",
         3,
         {"velmor-runner: REFUSED cannot write HOME/New inside HOME/Dropbox"},
         "cannot write ~/New inside ~/Dropbox",
         "Velmor setup: folder refused: cannot write the chosen folder inside ~/Dropbox"},
    };
    // c is a copy because its text is rewritten below: the table writes HOME for the fixture's
    // home, and homed() puts the real path in before the run ends.
    for (auto c : cases) {
        // runs and logs belong to the fixture and grow with each makeFolder(), so they are emptied
        // for runs[0] and logs.back() to mean this row.
        runs.clear();
        logs.clear();
        panelAnswer = std::vector<std::string>{home + "/New"};
        auto& s = make();
        s.makeFolder();
        auto homed = [this](std::string text) {
            for (auto at = text.find("HOME"); at != std::string::npos; at = text.find("HOME", at))
                text.replace(at, 4, home);
            return text;
        };
        for (auto& line : c.lines) line = homed(line);
        c.logged = homed(c.logged);
        ASSERT_EQ(runs.size(), 1u);
        runs[0].end(c.status, c.lines);
        EXPECT_EQ(s.folderLine(), c.shown) << c.name;
        EXPECT_EQ(logs.back(), c.logged) << c.name;
        EXPECT_EQ(logs.back().find(home), std::string::npos) << "no path in the log: " << logs.back();
        EXPECT_TRUE(used.empty());
        EXPECT_EQ(s.step(), SetupStep::Welcome);
    }
}

TEST_F(SetupActionsTest, MakeFolderWithoutARunRunnerOrEngine) {
    panelAnswer = std::vector<std::string>{top};  // already a Velmor folder: adopted, no run
    auto& s = make();
    s.go(SetupStep::Folder);
    s.makeFolder();
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(used, std::vector<std::string>{top});
    EXPECT_EQ(s.marks().at(SetupStep::Folder), SetupMark::Done);

    panelAnswer = std::vector<std::string>{home + "/Other"};
    installed = false;
    s.makeFolder();
    EXPECT_EQ(s.folderLine(), VelmorSetup::kNoHelper);
    EXPECT_FALSE(s.folderBusy());
    // installed is still false here, yet the line names the engine: a missing engine is reported
    // ahead of a missing helper.
    engine.reset();
    s.makeFolder();
    EXPECT_EQ(s.folderLine(), VelmorSetup::kNoEngine);
    panelAnswer.reset();
    s.makeFolder();
    EXPECT_EQ(s.folderLine(), VelmorSetup::kNoEngine) << "a cancelled panel changes nothing";
}

TEST_F(SetupActionsTest, ChoosingMarksOnlyANewFolderThatIsNotTheDemo) {
    chosen = top;
    auto& s = make();
    s.go(SetupStep::Folder);
    // Choosing the folder already in use leaves no mark; a different one marks the step done.
    choiceAnswer = top;
    s.chooseExisting();
    EXPECT_TRUE(s.marks().empty());
    choiceAnswer = home + "/B";
    s.chooseExisting();
    EXPECT_EQ(s.marks().at(SetupStep::Folder), SetupMark::Done);
}

TEST_F(SetupActionsTest, KeepingAnswersWritesANewManualAndTheConfigKeys) {
    chosen = top;
    manualState.value->recorded.reset();
    auto& s = make();
    s.go(SetupStep::You);
    // The name is trimmed before it is kept, but the log counts what was typed: 2 + 3 + 2 = 7
    // characters, with ë as one although it takes two bytes in UTF-8. The log gives the lengths of
    // the answers, not their text.
    s.name = "  Zoë  ";
    s.work = "x";
    s.writeTo = "";
    s.workComputer = false;
    s.saveAnswers();
    EXPECT_FALSE(s.youLine());
    const std::string manual = read(manualPath());
    EXPECT_NE(manual.find("Zoë"), std::string::npos) << manual;
    EXPECT_LT(manual.find("## Who I am"), manual.find("## What I work on"));
    EXPECT_LT(manual.find("## What I work on"), manual.find("## Is this a work computer?"));
    EXPECT_EQ(manual.find("How I want to be written to"), std::string::npos);
    // The comparison covers the whole object, so it also shows that the work text stays out of
    // config.json.
    EXPECT_EQ(config, (nlohmann::json{{"user_name", "Zoë"}, {"work_computer", false}}));
    EXPECT_EQ(directs, std::vector<bool>{true});
    EXPECT_EQ(grants["work_computer"], false) << "the answer is held by the application too";
    EXPECT_EQ(logs.back(), "Velmor setup: you done at 0 s");
    EXPECT_EQ(logs.at(logs.size() - 2), "Velmor setup: answers kept (7/1/0 characters, work computer no)");
    EXPECT_EQ(s.step(), SetupStep::Know);
    EXPECT_EQ(accepted, std::vector<std::string>{manualDigest(manual)}) << "no manual before, none recorded";
    EXPECT_EQ(manualChecks, 1);
}

TEST_F(SetupActionsTest, KeepingKeepsTheManualsLineEndsAndLeavesBlankAnswersAlone) {
    chosen = top;
    for (const std::string& end : {std::string("\r\n"), std::string("\n")}) {
        // The same manual is tried with CRLF and then with LF. The new date is looked for with its
        // line end attached, so a stamp line that lost its \r would fail. writeTo is left unset,
        // so the “briefly” under its heading must survive.
        write(manualPath(), "# Me" + end + "updated: 2020-01-01" + end + end +
                                "## How I want to be written to" + end + end + "briefly" + end);
        auto& s = make();
        s.name = "   ";
        s.saveAnswers();
        const std::string manual = read(manualPath());
        EXPECT_NE(manual.find("updated: 2026-12-16" + end), std::string::npos) << manual;
        EXPECT_NE(manual.find("briefly"), std::string::npos);
        EXPECT_EQ(manual.find("Who I am"), std::string::npos);
        if (end == "\n") {
            EXPECT_EQ(manual.find('\r'), std::string::npos);
        }
        EXPECT_TRUE(config.empty()) << "a blank name and no work-computer answer change nothing";
        EXPECT_EQ(s.marks().at(SetupStep::You), SetupMark::Done);
    }
}

TEST_F(SetupActionsTest, AManualReachedThroughALinkIsNeitherReadNorWritten) {
    chosen = top;
    const std::string secret = root + "/secret.txt";
    write(secret, "private");
    std::filesystem::create_directories(*chosen + "/data/me");
    // A hard link is a second name for the same file, not a symbolic link, so a check for symbolic
    // links would miss it and it gets its own round. Reading or writing through either would reach
    // secret.txt.
    for (bool hard : {false, true}) {
        // remove() takes away the link and not its target, so secret.txt is still there for the
        // second round.
        std::filesystem::remove(manualPath());
        if (hard)
            ASSERT_EQ(::link(secret.c_str(), manualPath().c_str()), 0);
        else
            std::filesystem::create_symlink(secret, manualPath());
        auto& s = make();
        s.name = "Ana";
        s.saveAnswers();
        ASSERT_TRUE(s.youLine());
        EXPECT_EQ(s.youLine()->rfind(VelmorSetup::kNotKept, 0), 0u) << *s.youLine();
        EXPECT_EQ(read(secret), "private");
        EXPECT_TRUE(config.empty());
        EXPECT_TRUE(s.marks().empty());
    }
}

TEST_F(SetupActionsTest, OnlyWhatSetupWroteIsRecordedAndOnlyOverWhatTheRunnerHadSeen) {
    chosen = top;
    const std::string old = "## Who I am\n\nA\n";
    // Setup records its new manual when the digest the runner holds matches what setup read before
    // writing, and no digest matches no manual. In the first row both are the digest of old, so it
    // records. In the second, 64 letters a differ from that digest; recording then would accept an
    // earlier change that the runner had not recorded.
    struct Case {
        std::string name;
        bool oldManual;
        std::optional<std::string> recorded;
        bool accepts;
    } cases[] = {
        {"runner recorded what setup read", true, manualDigest(old), true},
        {"runner recorded something else", true, std::string(64, 'a'), false},
        {"a manual the runner never recorded", true, std::nullopt, false},
        {"no manual and none recorded", false, std::nullopt, true},
        {"no manual but one recorded", false, std::string(64, 'b'), false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(manualPath());
        if (c.oldManual) write(manualPath(), old);
        accepted.clear();
        manualChecks = 0;
        manualState = {VelmorVerbs::Manual{c.recorded, std::nullopt, false, ""}, std::nullopt};
        auto& s = make();
        s.name = "B";
        s.saveAnswers();
        EXPECT_EQ(accepted.size(), c.accepts ? 1u : 0u) << c.name;
        if (c.accepts) {
            EXPECT_EQ(accepted[0], manualDigest(read(manualPath()))) << c.name;
        }
        EXPECT_EQ(manualChecks, 1) << c.name;
    }
    accepted.clear();
    takesRecord = false;
    make().saveAnswers();
    EXPECT_TRUE(accepted.empty()) << "a runner without the verbs records nothing";
}

TEST_F(SetupActionsTest, KeepingFailuresSayWhy) {
    auto& s = make();
    // With no folder chosen, and later with the demo open, there is no folder of the person's own
    // to keep answers in, so both give the same line.
    s.saveAnswers();
    EXPECT_EQ(s.youLine(), VelmorSetup::kFolderFirst);
    chosen = top;
    demo = true;
    s.saveAnswers();
    EXPECT_EQ(s.youLine(), VelmorSetup::kFolderFirst);
    demo = false;
    // The manual is written although config.json is refused, and the line joins kConfigLag with
    // the reason. The step gets no mark, so it does not pass for done while the two differ.
    configRefusal = "The helper is not installed. Install it, then try again.";
    s.name = "Ana";
    s.saveAnswers();
    EXPECT_EQ(s.youLine(), std::string(VelmorSetup::kConfigLag) + *configRefusal);
    EXPECT_TRUE(s.marks().empty());
    EXPECT_NE(read(manualPath()).find("Ana"), std::string::npos) << "the manual is kept anyway";
}

TEST_F(SetupActionsTest, HelperInstallMovesOnOrStays) {
    auto& s = make();
    s.go(SetupStep::Helper);
    // A reason from the installer is shown and setup stays on the step; no reason means success.
    // The flag then decides about moving on: true marks the step done but stays, false goes to
    // Claude.
    installAnswer = "Not installed: the window was closed.";
    s.installHelper(false);
    EXPECT_EQ(s.helperLine(), installAnswer);
    EXPECT_EQ(s.step(), SetupStep::Helper);
    installAnswer.reset();
    s.installHelper(true);
    EXPECT_EQ(s.step(), SetupStep::Helper);
    EXPECT_EQ(s.marks().at(SetupStep::Helper), SetupMark::Done);
    s.installHelper(false);
    EXPECT_EQ(s.step(), SetupStep::Claude);
}

TEST_F(SetupActionsTest, TryZazoOpensTheDemoOrSaysWhyNot) {
    auto& s = make();
    s.tryZazo();
    EXPECT_EQ(s.zazoLine(), "Zazo could not be opened: no demo copy");
    // The first try had no demo path. Once one is set, the old line goes and “today” opens; it is
    // the single page in the list, so the failed try opened none. Opening the demo marks no setup
    // step.
    demoPath = root + "/demo";
    s.tryZazo();
    EXPECT_FALSE(s.zazoLine());
    EXPECT_TRUE(demo);
    EXPECT_EQ(pages, std::vector<std::string>{"today"});
    EXPECT_TRUE(s.marks().empty());
}

}  // namespace
}  // namespace velmor::test
