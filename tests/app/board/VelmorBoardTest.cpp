#include "tests/app/board/BoardFixture.h"

#include "Velmor/board/SessionLog.h"
#include "Velmor/todayview/VelmorTodayHomeData.h"
#include "tests/app/RenameFault.h"
#include "tests/support/FileSizeLimit.h"

using namespace velmor;
using namespace velmor::test;
using St = SessionStatus;

namespace {

// One hook event of a table-driven sequence and what the session must show after it.
struct Step {
    const char* event;
    Json extra;
    St status;
    bool notice = false;  // a notice for this session is on show after the step
};

}  // namespace

class VelmorBoardEvents : public BoardFixture {
protected:
    void run(const std::vector<Step>& steps) {
        int i = 0;
        for (const Step& step : steps) {
            now = at(++i);
            board->record(ev(step.event, step.extra));
            ASSERT_TRUE(board->sessions().count("s1")) << "step " << i << " " << step.event;
            EXPECT_EQ(s().status, step.status) << "step " << i << " " << step.event;
            EXPECT_EQ(board->finished().has_value(), step.notice) << "step " << i << " " << step.event;
        }
    }
};

TEST_F(VelmorBoardEvents, APersonsTurnFromPromptToEnd) {
    Json bashIn = {{"command", "npm test"}, {"description", "Run the tests"}};
    run({
        {"SessionStart", {{"term_program", "kitty"}}, St::Idle},
        {"UserPromptSubmit", {{"prompt", "Fix the failing test"}}, St::Working},
        {"PreToolUse", {{"tool_name", "Bash"}, {"tool_input", bashIn}, {"tool_use_id", "t1"}}, St::Working},
        {"PostToolUse",
         {{"tool_name", "Bash"},
          {"tool_input", bashIn},
          {"tool_use_id", "t1"},
          {"tool_response", {{"stdout", "ok\n"}, {"exit_code", 0}}}},
         St::Working},
        {"PreToolUse", {{"tool_name", "Edit"}, {"tool_input", {{"file_path", "/w/proj/b.c"}}}}, St::Working},
        {"PostToolUse",
         {{"tool_name", "Edit"},
          {"tool_input", {{"file_path", "/w/proj/b.c"}, {"old_string", "a"}, {"new_string", "b"}}}},
         St::Working},
        {"PreToolUse", {{"tool_name", "Write"}, {"tool_input", {{"file_path", "/w/proj/a.c"}}}}, St::Working},
        {"PostToolUse",
         {{"tool_name", "Write"}, {"tool_input", {{"file_path", "/w/proj/a.c"}, {"content", "x"}}}},
         St::Working},
        {"Stop", {{"last_assistant_message", "Fixed the failing test. All pass now."}}, St::Finished, true},
    });
    const BoardSession& x = s();
    EXPECT_EQ(x.host->name, "kitty");
    EXPECT_TRUE(x.heardTurn);
    EXPECT_FALSE(x.personTurn);
    ASSERT_TRUE(x.lastRun);
    EXPECT_EQ(x.lastRun->command, "npm test");
    EXPECT_EQ(x.lastRun->about, "Run the tests");
    EXPECT_EQ(x.lastRun->ok, true);
    EXPECT_EQ(x.lastRun->output, std::vector<std::string>{"ok"});
    EXPECT_EQ(x.changedFiles, (std::set<std::string>{"/w/proj/a.c", "/w/proj/b.c"}));
    ASSERT_TRUE(x.lastChange);
    EXPECT_EQ(x.lastChange->file, "a.c");
    EXPECT_EQ(x.finalLine, "Fixed the failing test. All pass now.");
    EXPECT_EQ(x.activity.stepCount, 3);
    EXPECT_EQ(x.activity.editCount, 2);
    EXPECT_EQ(x.lastWork, at(9));
    EXPECT_EQ(x.endedAt, at(9));
    EXPECT_EQ(board->finished()->name, "Fix the failing test");
    EXPECT_EQ(board->finished()->line, "Fixed the failing test. All pass now.");

    // A second Stop raises no second notice; SessionEnd keeps the finished status.
    BoardTime first = board->finished()->at;
    now = at(20);
    rec("Stop", {{"last_assistant_message", "Again."}});
    EXPECT_EQ(board->finished()->at, first);
    rec("SessionEnd");
    EXPECT_EQ(s().status, St::Finished);
    EXPECT_TRUE(s().ended);
    EXPECT_EQ(s().stateWord(), "Finished, ended");

    auto lines = logLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["state"], "finished");
    EXPECT_EQ(lines[0]["session"], "s1");
    EXPECT_EQ(lines[0]["folder"], "/w/proj");
    EXPECT_EQ(lines[0]["title"], "Fix the failing test");
    EXPECT_EQ(lines[0]["changed_files"], Json::array({"/w/proj/a.c", "/w/proj/b.c"}));
    EXPECT_DOUBLE_EQ(lines[0]["start"].get<double>(), 1700000001.0);
    EXPECT_DOUBLE_EQ(lines[0]["end"].get<double>(), 1700000009.0);
    EXPECT_EQ(lines[0].size(), 7u);
    EXPECT_EQ(lines[2]["state"], "finished");
}

TEST_F(VelmorBoardEvents, MachinePromptsAndSubagentsRaiseNoNotice) {
    run({
        {"UserPromptSubmit", {{"prompt", "<task-notification>done</task-notification>"}}, St::Working},
        {"Stop", {{"last_assistant_message", "Background work is finished now."}}, St::Finished},
        {"PreToolUse", {{"tool_name", "Read"}, {"agent_id", "sub1"}}, St::Finished},
        {"PostToolUseFailure",
         {{"tool_name", "Read"}, {"agent_id", "sub1"}, {"error", "nope"}},
         St::Finished},
        {"PreToolUse", {{"tool_name", "Read"}}, St::Working},
        {"PreToolUse", {{"tool_name", "Grep"}, {"agent_id", "sub1"}}, St::Working},
        {"Stop", {{"agent_id", "sub1"}}, St::Finished},
    });
    EXPECT_EQ(s().finalLine, std::nullopt);
    EXPECT_EQ(s().activity.failCount, 0);
}

TEST_F(VelmorBoardEvents, WaitingHoldsAgainstToolEventsAndYieldsToAPrompt) {
    rec("UserPromptSubmit", {{"prompt", "go"}});
    board->waiting(true, "s1", nullptr);
    run({
        {"PreToolUse", {{"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}}, St::Waiting},
        {"PostToolUse", {{"tool_name", "Bash"}}, St::Waiting},
        {"PreToolUse", {{"tool_name", "AskUserQuestion"}}, St::Waiting},
        {"UserPromptSubmit", {{"prompt", "next"}}, St::Working},
    });
    EXPECT_EQ(s().activity.stepCount, 0);  // a fresh turn; AskUserQuestion adds no step
}

TEST_F(VelmorBoardEvents, FailedTurnAndBashRecords) {
    run({
        {"UserPromptSubmit", {{"prompt", "build it"}}, St::Working},
        {"PreToolUse",
         {{"tool_name", "Bash"}, {"tool_input", {{"command", "make"}}}, {"tool_use_id", "a"}},
         St::Working},
        {"PostToolUse",
         {{"tool_name", "Bash"},
          {"tool_use_id", "b"},
          {"tool_response", {{"stdout", "other"}, {"exit_code", 1}}}},
         St::Working},
        {"PreToolUse", {{"tool_name", "Bash"}, {"tool_input", {{"command", "make all"}}}}, St::Working},
        {"PostToolUseFailure", {{"tool_name", "Bash"}, {"error", "exit 2\nmissing rule"}}, St::Working},
        {"PostToolUse",
         {{"tool_name", "Write"}, {"tool_input", {{"file_path", "rel/a.c"}, {"content", "x"}}}},
         St::Working},
        {"StopFailure",
         {{"error", {{"message", "rate limited"}}}, {"error_message", "retry"}},
         St::Failed,
         true},
    });
    EXPECT_EQ(s().lastRun->command, "make all");
    EXPECT_EQ(s().lastRun->ok, false);
    EXPECT_EQ(s().lastRun->output, (std::vector<std::string>{"exit 2", "missing rule"}));
    EXPECT_TRUE(s().changedFiles.empty());
    EXPECT_EQ(s().errorLine, "rate limited: retry");
    EXPECT_TRUE(board->finished()->failed);
    EXPECT_EQ(board->finished()->line, "rate limited: retry");
    // The mismatched post-use still noted its output on the step.
    EXPECT_EQ(s().activity.steps[0].detail, std::vector<std::string>{"other"});
    EXPECT_EQ(logLines().back()["state"], "failed");
}

TEST_F(VelmorBoardEvents, ResumedSessionShowsAgainWhileItWorks) {
    rec("UserPromptSubmit", {{"prompt", "one"}});
    rec("Stop", {{"last_assistant_message", "Done."}});
    rec("SessionEnd");
    EXPECT_TRUE(s().ended);
    EXPECT_FALSE(board->working());
    // claude --resume keeps the session id.
    rec("SessionStart");
    EXPECT_FALSE(s().ended);
    rec("UserPromptSubmit", {{"prompt", "two"}});
    EXPECT_EQ(s().status, St::Working);
    EXPECT_TRUE(board->working());

    rec("SessionEnd");
    EXPECT_EQ(s().status, St::Ended);
    rec("SessionStart");
    EXPECT_EQ(s().status, St::Idle);
}

TEST_F(BoardFixture, NotificationsTitlesAndUnknownSessionEnd) {
    int heard = 0;
    QObject::connect(board.get(), &VelmorBoard::heardChanged, [&] { ++heard; });
    rec("Notification", {{"notification_type", "agent_idle"}});
    EXPECT_TRUE(board->heard());
    EXPECT_TRUE(board->sessions().empty());
    rec("SessionEnd", {}, "ghost");
    EXPECT_TRUE(board->sessions().empty());
    EXPECT_EQ(heard, 2);

    rec("Notification", {{"notification_type", "idle_prompt"}, {"velmor_name", "nightly-job"}});
    EXPECT_EQ(s().status, St::Idle);
    EXPECT_EQ(s().title, "nightly-job");
    rec("Stop", {{"velmor_title", "Transcript title"}, {"velmor_name", ""}});
    EXPECT_EQ(s().title, "nightly-job");
    rec("Notification", {{"notification_type", "idle_prompt"}}, "s2");
    rec("Stop", {{"velmor_title", std::string(130, 't')}}, "s2");
    EXPECT_EQ(s("s2").title, std::string(120, 't'));
    rec("UserPromptSubmit", {{"cwd", ""}}, "s2");
    EXPECT_EQ(s("s2").cwd, "/w/proj");
    EXPECT_TRUE(logLines().size() >= 1);
}

TEST_F(BoardFixture, EventsWithoutASessionAndStopsOfUnseenSessionsChangeNothing) {
    // Neither could ever be cleared: no later event names the row they would leave.
    for (const char* event : {"UserPromptSubmit", "PreToolUse", "PostToolUse", "Stop", "StopFailure",
                              "Notification", "SessionStart"}) {
        Json p = line(event, {{"tool_name", "Bash"}, {"notification_type", "idle_prompt"}}, "x");
        p.erase("session_id");
        board->record(parsed(p));
        p["session_id"] = "";
        board->record(parsed(p));
    }
    rec("Stop", {}, "ghost");
    rec("StopFailure", {}, "ghost");
    EXPECT_TRUE(board->sessions().empty());
    EXPECT_TRUE(board->ordered().empty());
    EXPECT_TRUE(logLines().empty());
    EXPECT_FALSE(board->finished());
}

TEST_F(BoardFixture, HostCarriesTheTerminalDeviceForward) {
    rec("SessionStart", {{"term_program", "kitty"}, {"velmor_tty", "/dev/pts/4"}, {"velmor_host_pid", 99}});
    rec("UserPromptSubmit", {{"term_program", "kitty"}});
    EXPECT_EQ(s().host->tty, "/dev/pts/4");
    EXPECT_EQ(s().host->pid, 99);
    rec("UserPromptSubmit", {{"term_program", ""}, {"bundle_id", "konsole"}});
    EXPECT_EQ(s().host->name, "Konsole");
    EXPECT_FALSE(s().host->tty);
    rec("Stop", {{"transcript_path", "/home/u/.claude/projects/p/s1.jsonl"}});
    EXPECT_EQ(s().configDir, "/home/u/.claude");
}

TEST_F(BoardFixture, ThePermissionModeIsTheLastOneAnEventNamed) {
    rec("SessionStart");
    EXPECT_FALSE(s().permissionMode);
    EXPECT_FALSE(s().decidesForItself());
    rec("PreToolUse", {{"permission_mode", "auto"}, {"tool_name", "Bash"}});
    EXPECT_TRUE(s().decidesForItself());
    // An event without the key changes nothing; shift+tab to another mode does.
    rec("PostToolUse", {{"tool_name", "Bash"}});
    EXPECT_TRUE(s().decidesForItself());
    rec("UserPromptSubmit", {{"permission_mode", "default"}, {"prompt", "go"}});
    EXPECT_EQ(s().permissionMode, "default");
    EXPECT_FALSE(s().decidesForItself());
    rec("PreToolUse", {{"permission_mode", "acceptEdits"}});
    EXPECT_FALSE(s().decidesForItself());
}

TEST_F(BoardFixture, DerivedCountsAndWaitingMarks) {
    EXPECT_EQ(board->needsCount(), 0);
    EXPECT_FALSE(board->holdsCard());
    EXPECT_FALSE(board->working());
    board->sweep(now);
    EXPECT_FALSE(board->pendingSweepDelay());

    BoardApproval a;
    a.waiting = 3;
    board->setApproval(a);
    board->setQuestion(BoardQuestion{"s", "f", std::nullopt, {}});
    board->setCards({{"c1", {}}, {"c2", {}}});
    EXPECT_EQ(board->needsCount(), 6);
    EXPECT_TRUE(board->holdsCard());
    board->setCards({{"c1", {}}, {"c2", {}}, {"c1", {}}});
    board->removeCard("c1");
    ASSERT_EQ(board->cards().size(), 1u);
    EXPECT_EQ(board->cards()[0].id, "c2");

    const HookEvent payload =
        ev("PermissionRequest", {{"term_program", "ghostty"}, {"velmor_tty", "/dev/pts/1"}}, "new");
    board->waiting(true, "nobody", nullptr);
    EXPECT_FALSE(board->sessions().count("nobody"));
    board->waiting(true, "new", &payload);
    EXPECT_EQ(s("new").status, St::Waiting);
    EXPECT_EQ(s("new").host->name, "Ghostty");
    board->waiting(false, "new", nullptr);
    EXPECT_EQ(s("new").status, St::Working);
    rec("Stop", {}, "new");
    now = at(50);
    board->waiting(false, "new", nullptr);
    EXPECT_EQ(s("new").status, St::Finished);
    EXPECT_EQ(s("new").updated, at(50));
}

TEST_F(BoardFixture, SweepIdlesAndDropsOnTheFakeClock) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    rec("UserPromptSubmit", {{"prompt", "a"}}, "done");
    rec("UserPromptSubmit", {{"prompt", "b"}}, "open");
    rec("PreToolUse", {{"tool_name", "Bash"}, {"tool_input", {{"command", "sleep 9999"}}}}, "open");
    rec("UserPromptSubmit", {{"prompt", "c"}}, "ended");
    rec("SessionEnd", {}, "ended");
    rec("UserPromptSubmit", {{"prompt", "d"}}, "finished");
    rec("Stop", {}, "finished");

    EXPECT_EQ(board->pendingSweepDelay(), milliseconds(seconds(900)));
    board->sweep(at(899));
    EXPECT_EQ(s("done").status, St::Working);
    EXPECT_EQ(board->pendingSweepDelay(), milliseconds(1000));  // never less than a second ahead
    board->sweep(at(900));
    EXPECT_EQ(s("done").status, St::Idle);
    EXPECT_EQ(s("open").status, St::Working);
    EXPECT_EQ(s("finished").status, St::Finished);
    board->sweep(at(1800));
    EXPECT_FALSE(board->sessions().count("ended"));
    board->sweep(at(7200));
    EXPECT_EQ(s("open").status, St::Idle);
    EXPECT_EQ(board->pendingSweepDelay(), milliseconds(seconds(86400 - 7200)));
    int changes = 0;
    QObject::connect(board.get(), &VelmorBoard::sessionsChanged, [&] { ++changes; });
    board->sweep(at(7300));
    EXPECT_EQ(changes, 0);  // nothing changed, nobody woken
    board->sweep(at(86400));
    EXPECT_TRUE(board->sessions().empty());
    EXPECT_FALSE(board->pendingSweepDelay());
}

TEST_F(BoardFixture, OrderedNewestWorkFirst) {
    now = at(1);
    rec("UserPromptSubmit", {}, "a");
    now = at(3);
    rec("Notification", {{"notification_type", "x"}}, "b");
    now = at(2);
    rec("UserPromptSubmit", {}, "c");
    auto list = board->ordered();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "b");
    EXPECT_EQ(list[1].id, "c");
    EXPECT_EQ(list[2].id, "a");
}

TEST_F(BoardFixture, SessionWithoutFolderWritesNoLogLine) {
    board->record(parsed({{"hook_event_name", "UserPromptSubmit"}, {"session_id", "nofolder"}}));
    board->record(parsed({{"hook_event_name", "Stop"}, {"session_id", "nofolder"}}));
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(s("nofolder").status, St::Finished);
}

TEST_F(BoardFixture, UnwritableLogLosesOnlyTheLine) {
    VelmorBoard::Deps o;
    std::ofstream(root + "/file") << "x";
    o.sessionLogPath = root + "/file/terminal-sessions.jsonl";
    makeBoard(o);
    rec("UserPromptSubmit", {{"prompt", "a"}});
    rec("Stop", {{"last_assistant_message", "Done and dusted here."}});
    EXPECT_EQ(s().status, St::Finished);
    EXPECT_TRUE(board->finished());
}

TEST_F(BoardFixture, SessionLogTitleKeepsNoSecretOfThePrompt) {
    BoardSession s = BoardSession::make("id", "/w/p", at(0));
    s.activity.begin("curl -H 'Authorization: Bearer sk-live-0123456789abcdef' https://x", at(0));
    const std::string title = Json::parse(SessionLog::line(s, at(1)))["title"];
    EXPECT_EQ(title.find("0123456789abcdef"), std::string::npos) << title;
    EXPECT_NE(title.find("curl -H"), std::string::npos) << title;
    // A token that the 70-character cut would split is masked whole before the cut.
    s.activity.begin(std::string(48, 'x') + " -H 'X: Bearer Zx9Kq2Lm7Pw4Rt8Yb3Nc6'", at(0));
    const std::string cut = Json::parse(SessionLog::line(s, at(1)))["title"];
    EXPECT_EQ(cut.find("Zx9Kq2L"), std::string::npos) << cut;
}

// The log's records under the faults a disk gives: a full disk mid-line, a line left torn by a run
// that was killed, a trim whose rename fails. Each time the file keeps whole records only, and the
// Today home reads every record that was written whole, the ones after the damage included.
TEST_F(BoardFixture, SessionLogKeepsWholeRecordsThroughAFullDiskATornLineAndAFailedTrim) {
    SessionLog log(root + "/faults/terminal-sessions.jsonl");
    auto slurp = [&] {
        std::ifstream in(log.path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    BoardSession s = BoardSession::make("one", "/w/p", at(0));
    s.status = St::Finished;
    ASSERT_TRUE(log.append(s, at(1)));
    const std::string whole = slurp();
    {
        FileSizeLimit full(whole.size() + 10);  // the next record starts and cannot end
        EXPECT_FALSE(log.append(s, at(2)));
    }
    EXPECT_EQ(slurp(), whole);

    {  // a run killed mid-append leaves part of a record behind
        std::ofstream torn(log.path(), std::ios::app | std::ios::binary);
        torn << R"({"session":"torn","state":"fin)";
    }
    BoardSession two = BoardSession::make("two", "/w/p", at(0));
    two.status = St::Finished;
    ASSERT_TRUE(log.append(two, at(3)));
    {
        RenameFault refused("terminal-sessions.jsonl");
        EXPECT_FALSE(log.trim(1, 100));
        EXPECT_EQ(refused.refused(), 1);
    }
    BoardSession three = BoardSession::make("three", "/w/p", at(0));
    three.status = St::Finished;
    ASSERT_TRUE(log.append(three, at(4)));

    std::vector<std::string> sessions;
    for (const auto& r : VelmorTodayHomeData::records(slurp())) sessions.push_back(r.session);
    EXPECT_EQ(sessions, (std::vector<std::string>{"one", "two", "three"})) << slurp();
}

TEST_F(BoardFixture, SessionLogIsCutToItsLastWholeLines) {
    SessionLog log(root + "/cut/terminal-sessions.jsonl");
    BoardSession s = BoardSession::make("id", "/w/p", at(0));
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(log.append(s, at(i)));
    std::ifstream in(log.path());
    std::stringstream all;
    all << in.rdbuf();
    std::size_t before = all.str().size();
    std::size_t lineSize = SessionLog::line(s, at(0)).size();
    ASSERT_TRUE(log.trim(before - 1, 1000));
    std::ifstream again(log.path());
    std::string first;
    std::getline(again, first);
    EXPECT_NO_THROW(Json::parse(first));  // starts on a whole line
    EXPECT_LE(std::filesystem::file_size(log.path()), 1000u);
    EXPECT_GT(std::filesystem::file_size(log.path()), 1000u - lineSize - 1);
    EXPECT_LT(std::filesystem::file_size(log.path()), before);
    ASSERT_TRUE(log.trim());  // below the bound: untouched
}
