// Going to a session: which runner run it asks for, what each ending tells the person, and the
// shipped runner opening a terminal with the argument vector it builds.
#include <gtest/gtest.h>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "Velmor/board/HostDesktop.h"
#include "Velmor/runner/RunnerProcess.h"
#include "Velmor/sessions/VelmorSessionForward.h"
#include "VelmorBuildPaths.h"
#include "tests/app/board/BoardFixture.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using VelmorSessionForwardWords = VelmorSessionForward::Words;
using Place = VelmorSessionForward::ViewerPlace;
using Json = nlohmann::json;

// The id has the 8-4-4-4-12 shape of a UUID. Tests that expect a resume need such an id, because
// an id like "plain-id" is turned away with a sentence before any run is asked for.
const std::string kId = "0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2f";

// Stands in for the desktop and keeps what it was asked to do. Setting raise to false plays a
// window that cannot be brought forward, and runningProcess finds nothing, so no test depends on
// what runs on the machine.
struct FakeDesktop : HostDesktop {
    bool raise = true;
    std::vector<int> raised;
    std::vector<std::string> clipboard;
    bool raiseWindowOf(int pid) override {
        raised.push_back(pid);
        return raise;
    }
    void putOnClipboard(const std::string& text) override { clipboard.push_back(text); }
    std::optional<int> runningProcess(const std::vector<std::string>&) override { return std::nullopt; }
};

// One request to the runner, with its callbacks kept instead of called. The test plays the runner
// by calling line with a printed line and then end with an exit status, so until then a run counts
// as still going.
struct AskedRun {
    VelmorSessionForwardWords args;
    std::function<void(const std::string&)> line;
    std::function<void(int)> end;
};

class Forward : public test::BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        VelmorSessionForward::Deps d;
        d.board = board.get();
        d.desktop = &desktop;
        // The request is recorded before takes is answered, so a run that is not taken still
        // counts in runs. The size checks below rely on this.
        d.run = [this](const VelmorSessionForwardWords& args, std::function<void(const std::string&)> onLine,
                       std::function<void(int)> onEnd) {
            runs.push_back({args, std::move(onLine), std::move(onEnd)});
            return takes;
        };
        // Reads the member at each call, so a test can change version between two requests on the
        // same forward object.
        d.runnerVersion = [this] { return version; };
        d.note = [this](const std::string& text) { notes.push_back(text); };
        d.log = [this](const std::string& text) { logged.push_back(text); };
        forward = std::make_unique<VelmorSessionForward>(d);
    }
    // Makes a session that is not put on the board, which is enough for openInTerminal because it
    // is handed the session itself. Its folder is the one expected after --folder.
    BoardSession ended(const std::string& id = kId) {
        BoardSession s = BoardSession::make(id, "/home/ann/app", test::at(0));
        s.ended = true;
        return s;
    }

    FakeDesktop desktop;
    std::vector<AskedRun> runs;
    std::vector<std::string> notes, logged;
    bool takes = true;
    std::optional<int> version = 37;
    // Declared last so that it is destroyed first: its callbacks capture the fixture and it holds
    // a pointer to desktop, and both must outlive it.
    std::unique_ptr<VelmorSessionForward> forward;
};

// The config folder is passed on only when the runner version is known and at least 36, and the
// path is absolute and not the default .claude in the home folder. So 36 with
// /home/ann/.claude-work gives a --config pair, while 35 with the same folder gives none.
TEST_F(Forward, ResumeAsksTheRunnerAndPassesOnlyAnOwnConfigFolder) {
    struct Case {
        std::optional<std::string> config;
        std::optional<int> version;
        VelmorSessionForwardWords tail;
    } cases[] = {
        {std::nullopt, 37, {}},
        {"/home/ann/.claude-work", 36, {"--config", "/home/ann/.claude-work"}},
        {"/home/ann/.claude-work", 35, {}},
        {"/home/ann/.claude-work", std::nullopt, {}},
        {"/home/ann/.claude", 37, {}},
        {"relative/.claude-x", 37, {}},
    };
    for (const auto& c : cases) {
        // Emptied for each case so that the run under test is at index 0. Earlier runs were never
        // ended, and the next request is still made.
        runs.clear();
        version = c.version;
        BoardSession s = ended();
        s.configDir = c.config;
        forward->openInTerminal(s);
        ASSERT_EQ(runs.size(), 1u);
        VelmorSessionForwardWords expected = {"terminal", "--folder", "/home/ann/app", "--resume", kId};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(runs[0].args, expected) << c.config.value_or("-");
    }
    // Leaving out the config folder is silent: the resume goes ahead without it and the person is
    // told nothing.
    EXPECT_TRUE(notes.empty());
}

// Five requests give four notes, because a run that ends with 0 says nothing. Status 3 after a
// REFUSED line gives that reason's sentence, 127 without a line gives the general one, and a run
// that is not taken is put down to the missing helper.
TEST_F(Forward, WhatEachEndingOfAResumeTellsThePerson) {
    forward->openInTerminal(ended());
    runs[0].line("velmor-runner: REFUSED no conversation " + kId + " under /home/ann/.claude/projects");
    runs[0].end(3);
    forward->openInTerminal(ended());
    runs[1].end(127);
    forward->openInTerminal(ended());
    runs[2].end(0);
    takes = false;
    forward->openInTerminal(ended());
    // takes is still false here, yet the sentence is about the id and not the helper. The id is
    // therefore checked first, and runs stays at 4.
    forward->openInTerminal(ended("plain-id"));
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "Cannot open this session: Claude Code has no saved conversation for it here.",
                         "Could not open a terminal.",
                         "Could not open a terminal: Velmor's helper is not installed.",
                         "Velmor cannot open this session: Claude Code did not say which one it is.",
                     }));
    EXPECT_EQ(runs.size(), 4u);  // the last was asked but not taken

    EXPECT_EQ(
        VelmorSessionForward::refusedWords("REFUSED not a Claude Code config folder in the home folder"),
        "Cannot open this session: its Claude Code folder is not in your home folder.");
    EXPECT_EQ(VelmorSessionForward::refusedWords("REFUSED claude is not installed"),
              "Cannot open this session: Claude Code is not installed.");
    // A reason without a sentence of its own falls back to the general one, so the runner's raw
    // text is not shown to the person.
    EXPECT_EQ(VelmorSessionForward::refusedWords("REFUSED something else"), "Could not open a terminal.");
}

TEST_F(Forward, ARunningSessionsWindowComesForwardWithoutTheRunner) {
    rec("SessionStart", {{"term_program", "kitty"}, {"bundle_id", "kitty"}, {"velmor_host_pid", 4242}}, kId);
    ASSERT_TRUE(board->sessions().at(kId).host);
    // Raising fails on purpose. The session is still running, so the failure must end in a
    // sentence and not in a resume, which would open the same session twice.
    desktop.raise = false;
    forward->takeMeTo(kId);
    EXPECT_TRUE(runs.empty());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Could not bring " + board->sessions().at(kId).host->name +
                            " forward. The session is still running there.");
    // An id the board does not hold is passed over quietly: the count stays at the one note from
    // before.
    forward->takeMeTo("not-on-the-board");
    EXPECT_EQ(notes.size(), 1u);
}

// The Sessions page shows the words beside its "Take me to it": where raising fails they are
// answered to it at once, and only words that come after a runner run still go to the note.
TEST_F(Forward, WhatGoingSaysAtOnceIsAnsweredToThePageThatAsked) {
    rec("SessionStart", {{"term_program", "kitty"}, {"bundle_id", "kitty"}, {"velmor_host_pid", 4242}}, kId);
    desktop.raise = false;
    // The same sentence that takeMeTo sends to the note is returned by goHere, and the check on
    // notes further down shows that it is not said in both places.
    EXPECT_EQ(forward->goHere(board->sessions().at(kId)),
              "Could not bring " + board->sessions().at(kId).host->name +
                  " forward. The session is still running there.");
    desktop.raise = true;
    EXPECT_EQ(forward->goHere(board->sessions().at(kId)), "");

    const std::string other = "1b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2f";
    rec("SessionStart", {{"term_program", ""}}, other);
    EXPECT_EQ(forward->goHere(board->sessions().at(other)), VelmorSessionForward::kUnknownTerminal);
    EXPECT_TRUE(notes.empty());

    rec("SessionEnd", {}, other);
    // Ending the session turns the same call from an answer about an unknown terminal into a
    // runner run.
    EXPECT_EQ(forward->goHere(board->sessions().at(other)), "");
    ASSERT_EQ(runs.size(), 1u);
    // goHere has returned by now, so the note is the only way left to tell the person that the run
    // failed.
    runs[0].end(1);
    EXPECT_EQ(notes, std::vector<std::string>{"Could not open a terminal."});
}

// A session still open in a terminal Velmor cannot name is not resumed a second time beside
// itself; once it has ended, it is.
TEST_F(Forward, AnOpenSessionInAnUnknownTerminalIsNotResumedAgain) {
    rec("SessionStart", {{"term_program", ""}}, kId);
    // Guards the premise: if the board did give this session a host, the call below would take the
    // window path and prove nothing about unknown terminals.
    ASSERT_FALSE(board->sessions().at(kId).host);
    forward->takeMeTo(kId);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(notes, std::vector<std::string>{VelmorSessionForward::kUnknownTerminal});
    rec("SessionEnd", {}, kId);
    forward->takeMeTo(kId);
    ASSERT_EQ(runs.size(), 1u);
    // Index 3 follows from the order terminal, --folder, the folder, --resume, id.
    EXPECT_EQ(runs[0].args[3], "--resume");
}

// Follows the fallbacks for a background job in order: ask the runner where the job is shown,
// attach in a new terminal if no place is named, and copy the command if the attach fails.
TEST_F(Forward, ABackgroundJobIsLookedForThenAttachedThenCopied) {
    rec("SessionStart", Json::object(), kId);
    BoardSession s = board->sessions().at(kId);
    // The start record does not make a background host, so a copy of the session is changed and
    // put back. The folder /w/proj expected below comes from the fixture's record.
    s.host = ClaudeHost::background("0a0b0c0d");
    // The apostrophe is there to test shell quoting in the copied command. In the argument vectors
    // the path must stay exactly as it is.
    s.configDir = "/home/ann/it's";
    board->put(s);
    forward->takeMeTo(kId);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (VelmorSessionForwardWords{"viewer", "--job", "0a0b0c0d", "--config",
                                                       "/home/ann/it's", "--folder", "/w/proj"}));
    runs[0].end(0);  // no VIEWER line: attach
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].args, (VelmorSessionForwardWords{"terminal", "--folder", "/w/proj", "--attach",
                                                       "0a0b0c0d", "--config", "/home/ann/it's"}));
    runs[1].end(3);
    EXPECT_EQ(logged.back(), "Velmor sessions: attach 0a0b0c0d refused (3), copied instead");
    // Inside single quotes an apostrophe is written by closing the quote, adding an escaped one
    // and opening again, so it's becomes 'it'\''s'. The variable stands before claude and so
    // applies to that command alone.
    const std::string command = "CLAUDE_CONFIG_DIR='/home/ann/it'\\''s' claude attach 0a0b0c0d";
    EXPECT_EQ(desktop.clipboard.back(), command);
    EXPECT_EQ(notes.back(),
              "Could not open it in a terminal. Copied: " + command + ". Paste it in a terminal.");

    // An older runner is asked for the job alone; an answer that it is open elsewhere is said.
    version = 36;
    forward->takeMeTo(kId);
    // The viewer run needs version 37 for --config and --folder, whereas the terminal run accepts
    // --config from 36 on. At 36 the two therefore differ.
    EXPECT_EQ(runs.back().args, (VelmorSessionForwardWords{"viewer", "--job", "0a0b0c0d"}));
    runs.back().line("velmor-runner: VIEWER elsewhere");
    runs.back().end(0);
    EXPECT_EQ(notes.back(), "This session is already open in another window. Velmor cannot tell which one.");

    // Without a runner the attach is tried directly, then copied.
    takes = false;
    const auto before = runs.size();
    forward->takeMeTo(kId);
    // Both the viewer and the attach request are recorded though neither is taken, hence two more.
    // No callback is called here, so it is the false return that moves things on to the next step.
    EXPECT_EQ(runs.size(), before + 2);
    EXPECT_EQ(desktop.clipboard.back(), command);
}

// Takes the words after VIEWER. A tty of "-" means none, and "nodot" is no app while "kitty" is
// one without a dot. Text that does not fit gives the default place. The root path ending in "via
// agents" must not be taken for the marker, so that case expects false.
TEST_F(Forward, ReadingTheViewerLine) {
    struct Case {
        std::optional<std::string> text;
        Place place;
        bool viaAgents;
    } cases[] = {
        {std::nullopt, {}, false},
        {"   ", {}, false},
        {"elsewhere", {Place::Kind::Elsewhere, "", std::nullopt}, false},
        {"app com.example.Term tty /dev/pts/3", {Place::Kind::App, "com.example.Term", "/dev/pts/3"}, false},
        {"app com.example.Term tty - via agents", {Place::Kind::App, "com.example.Term", std::nullopt}, true},
        {"app kitty", {Place::Kind::App, "kitty", std::nullopt}, false},
        {"app nodot", {}, false},
        {"app code root /home/ann/via agents", {Place::Kind::App, "code", std::nullopt}, false},
        {"junk words", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VelmorSessionForward::viewerPlace(c.text), c.place) << c.text.value_or("(none)");
        EXPECT_EQ(VelmorSessionForward::viewerViaAgents(c.text), c.viaAgents) << c.text.value_or("(none)");
    }
}

// The shipped runner starts the terminal from the setting with the resume argument vector, after
// checking the id, the folder and that Claude Code has the conversation.
TEST_F(Forward, TheRunnerOpensTheTerminalWithTheResumeVector) {
    namespace fs = std::filesystem;
    const std::string home = root + "/home";
    // The space in the name shows whether the folder travels as a single argument all the way to
    // the terminal.
    const std::string folder = root + "/project dir";
    const std::string bin = root + "/bin";
    fs::create_directories(home + "/.claude/projects/-x");
    fs::create_directories(folder);
    fs::create_directories(bin);
    // The runner looks for a saved conversation named after the id. The directory "-x" is not
    // derived from the session's folder, so the match cannot depend on that.
    std::ofstream(home + "/.claude/projects/-x/" + kId + ".jsonl") << "{}\n";
    const std::string argvFile = root + "/terminal-argv";
    const std::string terminal = bin + "/stand-in-terminal";
    std::ofstream(terminal) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argvFile +
                                   "'\n";
    std::ofstream(bin + "/claude") << "#!/bin/sh\nexit 0\n";
    fs::permissions(terminal, fs::perms::owner_all);
    fs::permissions(bin + "/claude", fs::perms::owner_all);

    // Counts endings over both runs below: 1 after the resume that works and 2 after the refusal.
    // The launch callback holds it by reference, so the test waits for each ending before going
    // on.
    int finished = 0;
    VelmorSessionForward::Deps d;
    d.board = board.get();
    d.desktop = &desktop;
    d.runnerVersion = [] { return 37; };
    d.note = [this](const std::string& text) { notes.push_back(text); };
    d.run = [&](const VelmorSessionForwardWords& args, std::function<void(const std::string&)> onLine,
                std::function<void(int)> onEnd) {
        // Python's -I keeps the caller's Python variables and user packages out, and -B avoids
        // writing bytecode files into the source tree.
        std::vector<std::string> argv = {"/usr/bin/python3", "-IB",
                                         std::string(VELMOR_SOURCE_DIR) + "/resources/runner/velmor-runner",
                                         "--backend", "claude-login"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunnerProcess::launch(
            argv[0], argv, std::nullopt, [onLine](const std::string& l) { onLine(l); },
            [onEnd, &finished](const VelmorRunnerEnding& e) {
                ++finished;
                onEnd(e.status);
            },
            {},
            {"HOME=" + home, "PATH=" + bin + ":/usr/bin:/bin", "VELMOR_TERMINAL=" + terminal,
             "CLAUDE_CONFIG_DIR="});
        return true;
    };
    VelmorSessionForward real(d);
    BoardSession s = ended();
    s.cwd = folder;
    real.openInTerminal(s);
    // The terminal is a separate process, so the runner's end does not prove that the arguments
    // have been written. Both are waited for.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return finished == 1 && fs::exists(argvFile); }, 20000));
    // The shell creates the file for the redirection before the loop prints, so for a moment it
    // can exist and be empty.
    VELMOR_WAIT_TRUE(fs::file_size(argvFile) > 0, 5000);
    std::ifstream in(argvFile);
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);) got.push_back(line);
    // env -C changes to the folder before starting claude, whose full path was found through PATH.
    EXPECT_EQ(got, (std::vector<std::string>{"-e", "env", "-C", folder, bin + "/claude", "--resume", kId}));
    EXPECT_TRUE(notes.empty());

    // A session Claude Code kept no conversation for is refused with its sentence.
    fs::remove(home + "/.claude/projects/-x/" + kId + ".jsonl");
    real.openInTerminal(s);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return finished == 2; }, 20000));
    EXPECT_EQ(notes, std::vector<std::string>{
                         "Cannot open this session: Claude Code has no saved conversation for it here."});
}

}  // namespace
}  // namespace velmor
