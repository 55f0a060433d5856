// The runner's agent list on a real board: which sessions it asks about, what a list may change,
// and what a transcript tail adds.
#include <gtest/gtest.h>
#include <QByteArray>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "Velmor/runner/RunnerProcess.h"
#include "Velmor/sessions/VelmorAgentList.h"
#include "VelmorBuildPaths.h"
#include "tests/app/board/BoardFixture.h"

namespace velmor {
namespace {

using test::at;
using Json = nlohmann::json;

const std::string kA = "0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2a";
const std::string kB = "0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2b";
const std::string kC = "0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2c";

std::string b64(const std::string& text) {
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

class AgentList : public test::BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        VelmorAgentList::Dependencies d;
        d.board = board.get();
        d.run = [this](const VelmorAgentList::Words& args, std::function<void(const std::string&)> onLine,
                       std::function<void()> onEnd) {
            runs.push_back(args);
            lineTo = std::move(onLine);
            endTo = std::move(onEnd);
            if (!takes) return std::optional<VelmorAgentList::Stop>();
            return std::optional<VelmorAgentList::Stop>([this] {
                ++stops;
                endTo();
            });
        };
        d.runnerVersion = [this] { return version; };
        d.timers = &timers;
        list = std::make_unique<VelmorAgentList>(d);
    }
    void merge(const Json& value) { list->mergeAgentList(value.dump()); }
    void tail(const Json& value) { list->adoptTail(value.dump()); }
    // A session the hooks made, with a turn heard.
    void hooked(const std::string& id) {
        rec("SessionStart", Json::object(), id);
        rec("UserPromptSubmit", {{"prompt", "Fix the build"}}, id);
    }

    std::unique_ptr<VelmorAgentList> list;
    std::vector<VelmorAgentList::Words> runs;
    std::function<void(const std::string&)> lineTo;
    std::function<void()> endTo;
    bool takes = true;
    int stops = 0;
    std::optional<int> version = 36;
};

TEST_F(AgentList, ArgumentsAskOnlyAboutUnheardSessionsNewestFirstAndOlderRunnersGetThePlainList) {
    rec("SessionStart", Json::object(), kA);
    now = at(10);
    rec("SessionStart", Json::object(), kC);
    now = at(20);
    rec("SessionStart", Json::object(), kB);
    hooked("0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2d");    // heard a turn: not asked about
    rec("SessionStart", Json::object(), "unknown+1");  // no Claude Code id: never asked about
    list->refreshAgentList();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (VelmorAgentList::Words{"agents", "--also", kB, "--also", kC, "--also", kA}));

    endTo();
    version = 35;
    list->refreshAgentList();
    version.reset();
    endTo();
    list->refreshAgentList();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1], VelmorAgentList::Words{"agents"});
    EXPECT_EQ(runs[2], VelmorAgentList::Words{"agents"});

    std::vector<BoardSession> many;
    for (int i = 0; i < 60; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "0b6f2c1e-3f4a-4d2b-9c1e-%012d", i);
        many.push_back(BoardSession::make(id, "/w", at(i)));
    }
    const auto args = VelmorAgentList::agentsArguments(many);
    EXPECT_EQ(args.size(), 1u + 2 * VelmorAgentList::kMaxAlso);
    EXPECT_EQ(args[2], "0b6f2c1e-3f4a-4d2b-9c1e-000000000059");
}

TEST_F(AgentList, OneRunAtATimeAndLinesAfterTheListIsGoneAreDropped) {
    list->refreshAgentList();
    list->refreshAgentList();
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_TRUE(list->listing());
    lineTo("velmor-runner: AGENTS " + b64(Json::array({{{"id", kA}, {"cwd", "/w/a"}}}).dump()));
    EXPECT_EQ(board->sessions().count(kA), 1u);
    lineTo("velmor-runner: AGENTS not base64!");
    lineTo("some other line");
    EXPECT_EQ(board->sessions().count(kA), 1u);
    endTo();
    EXPECT_FALSE(list->listing());

    // A run that hangs is stopped at the limit, and the next refresh lists again.
    list->refreshAgentList();
    timers.advance(VelmorAgentList::kRunLimit - 1);
    EXPECT_TRUE(list->listing());
    timers.advance(1);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(list->listing());
    list->refreshAgentList();
    EXPECT_TRUE(list->listing());
    endTo();
    timers.advance(VelmorAgentList::kRunLimit);
    EXPECT_EQ(stops, 1);  // a run that ended is not stopped

    takes = false;  // no runner: nothing in flight
    list->refreshAgentList();
    EXPECT_FALSE(list->listing());
    takes = true;
    list->refreshAgentList();
    list.reset();
    lineTo("velmor-runner: AGENTS " + b64("[]"));
    endTo();
    EXPECT_EQ(board->sessions().count(kA), 1u);
}

TEST_F(AgentList, BothFormsOfTheListAndTheFirstStringIdCount) {
    const Json entries =
        Json::array({{{"session_id", 42}, {"sessionId", kA}, {"cwd", "/w/a"}, {"name", " Tidy \n"}},
                     {{"id", kB}, {"projectPath", "/w/b"}, {"title", "Docs"}},
                     {{"id", "not-a-uuid"}, {"cwd", "/w/x"}},
                     {{"id", kC}, {"cwd", "relative/c"}}});
    merge(entries);
    const auto bare = board->sessions();
    ASSERT_EQ(bare.size(), 2u);
    EXPECT_EQ(bare.at(kA).title, "Tidy");
    EXPECT_TRUE(bare.at(kA).named);
    EXPECT_TRUE(bare.at(kA).fromAgentList);
    EXPECT_EQ(bare.at(kB).cwd, "/w/b");
    EXPECT_EQ(bare.at(kB).title, "Docs");

    merge(Json{{"agents", entries}});
    EXPECT_EQ(board->sessions(), bare);
    merge(Json{{"agents", 5}, {"sessions", Json::array({entries[1]})}});
    EXPECT_EQ(board->sessions().size(), 1u);
    // One element that is not an object spoils the whole list.
    merge(Json::array({entries[0], 7}));
    EXPECT_EQ(board->sessions().size(), 1u);
    EXPECT_EQ(board->sessions().count(kB), 1u);
}

TEST_F(AgentList, StateWordsStartTimesAndNames) {
    struct Case {
        Json state;
        SessionStatus status;
        bool busy;
    } cases[] = {{"Running", SessionStatus::Working, true},
                 {"busy", SessionStatus::Working, true},
                 {"waiting_on_you", SessionStatus::Waiting, false},
                 {"completed", SessionStatus::Finished, false},
                 {"ERROR", SessionStatus::Failed, false},
                 {"paused", SessionStatus::Idle, false},
                 {nullptr, SessionStatus::Idle, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.dump());
        Json entry = {{"id", kA}, {"cwd", "/w/a"}};
        if (!c.state.is_null()) entry["state"] = c.state;
        merge(Json::array({entry}));
        EXPECT_EQ(board->sessions().at(kA).status, c.status);
        EXPECT_EQ(list->listedWorking().count(kA), c.busy ? 1u : 0u);
    }
    merge(Json::array({{{"id", kA}, {"cwd", "/w/a"}, {"startedAt", 1767225600000.0}}}));
    EXPECT_EQ(board->sessions().at(kA).started, BoardTime(std::chrono::seconds(1767225600)));
    const BoardTime before = board->sessions().at(kA).started;
    merge(Json::array({{{"id", kA}, {"cwd", "/w/a"}, {"startedAt", 1767229200}}}));  // seconds: ignored
    EXPECT_EQ(board->sessions().at(kA).started, before);

    EXPECT_EQ(VelmorAgentList::listedName({{"name", "   "}, {"title", "T"}}), std::nullopt);
    EXPECT_EQ(VelmorAgentList::listedName({{"name", 3}, {"title", "T"}}), "T");
    EXPECT_EQ(VelmorAgentList::listedName({{"name", std::string(130, 'n')}})->size(), 120u);
    EXPECT_EQ(VelmorAgentList::listedName({{"name", std::string(130, 'n') + "\xc3\xa9"}})->size(), 120u);
    EXPECT_EQ(VelmorAgentList::listedBackground({{"kind", "background"}, {"id", "A1B2C3D4"}})->bundleId,
              "claude-bg:a1b2c3d4");
    EXPECT_FALSE(VelmorAgentList::listedBackground({{"kind", "background"}, {"id", "xyz"}}));
    EXPECT_FALSE(VelmorAgentList::listedBackground({{"kind", "agent"}, {"id", "a1b2c3d4"}}));
}

TEST_F(AgentList, AHookedSessionIsOnlyRenamedAndGivenItsBackgroundHostAndNeverRemoved) {
    hooked(kA);
    const BoardSession before = board->sessions().at(kA);
    merge(Json::array({{{"id", kA},
                        {"cwd", "/elsewhere"},
                        {"name", "Release"},
                        {"state", "failed"},
                        {"startedAt", 1767225600000.0}}}));
    BoardSession after = board->sessions().at(kA);
    EXPECT_EQ(after.title, "Release");
    EXPECT_TRUE(after.named);
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(after.cwd, before.cwd);
    EXPECT_EQ(after.started, before.started);
    EXPECT_FALSE(after.fromAgentList);

    // A list entry that describes a background job gives it that host; an empty list leaves it.
    merge(Json::array({{{"session_id", kA}, {"kind", "background"}, {"id", "0a0b0c0d"}}}));
    EXPECT_EQ(board->sessions().at(kA).host->bundleId, "claude-bg:0a0b0c0d");
    merge(Json::array());
    EXPECT_EQ(board->sessions().count(kA), 1u);
}

TEST_F(AgentList, AListRemovesTheListedSessionsItNoLongerNamesAndBadBytesChangeNothing) {
    hooked(kC);
    merge(Json::array({{{"id", kA}, {"cwd", "/w/a"}, {"state", "working"}},
                       {{"id", kB}, {"cwd", "/w/b"}, {"state", "working"}}}));
    EXPECT_EQ(list->listedWorking().size(), 2u);
    merge(Json::array({{{"id", kB}, {"cwd", "/w/b"}, {"state", "working"}}}));
    EXPECT_EQ(board->sessions().count(kA), 0u);
    EXPECT_EQ(board->sessions().count(kB), 1u);
    // The board's own orders forget it too, and its sweeps go on without it.
    std::vector<std::string> ordered;
    for (const auto& s : board->ordered()) ordered.push_back(s.id);
    EXPECT_EQ(ordered, (std::vector<std::string>{kB, kC}));
    EXPECT_EQ(board->working(), true);
    now = now + std::chrono::hours(48);
    board->sweep(now);
    EXPECT_TRUE(board->sessions().empty());

    const auto sessions = board->sessions();
    list->mergeAgentList("not json");
    list->mergeAgentList(R"({"other": []})");
    EXPECT_EQ(board->sessions(), sessions);
    EXPECT_EQ(list->listedWorking(), std::set<std::string>{kB});

    merge(Json::array());
    EXPECT_EQ(board->sessions().count(kB), 0u);
    EXPECT_TRUE(list->listedWorking().empty());
}

TEST_F(AgentList, ATailReplaysOntoAListedSessionButOnlySetsTheFolderOfAHookedOne) {
    const Json records =
        Json::array({{{"t", "prompt"}, {"human", true}, {"text", "Ship it"}, {"at", "2026-01-01T10:00:00Z"}},
                     {{"t", "text"}, {"text", "Shipped."}},
                     {{"t", "end"}, {"at", "2026-01-01T10:01:00Z"}}});
    merge(Json::array({{{"id", kA}, {"cwd", "/w/a"}, {"state", "working"}}}));
    tail({{"session", kA}, {"config", "/home/ann/.claude"}, {"lines", records}});
    BoardSession a = board->sessions().at(kA);
    EXPECT_EQ(a.status, SessionStatus::Finished);
    EXPECT_EQ(a.finalLine, "Shipped.");
    EXPECT_TRUE(a.transcriptEnded);
    EXPECT_EQ(a.configDir, "/home/ann/.claude");
    // The next list still says working: the transcript already showed the end.
    merge(Json::array({{{"id", kA}, {"cwd", "/w/a"}, {"state", "working"}}}));
    EXPECT_EQ(board->sessions().at(kA).status, SessionStatus::Finished);

    // The same tail again publishes nothing.
    QSignalSpy changed(board.get(), &VelmorBoard::sessionsChanged);
    tail({{"session", kA}, {"config", "/home/ann/.claude"}, {"lines", records}});
    EXPECT_EQ(changed.count(), 0);

    hooked(kB);
    const BoardSession b = board->sessions().at(kB);
    tail({{"session", kB}, {"config", "~/.claude"}, {"lines", records}});
    EXPECT_EQ(board->sessions().at(kB), b);
    tail({{"session", kB}, {"config", "/c"}, {"lines", records}});
    BoardSession expected = b;
    expected.configDir = "/c";
    EXPECT_EQ(board->sessions().at(kB), expected);

    tail({{"session", kC}, {"lines", records}});  // not on the board
    EXPECT_EQ(board->sessions().count(kC), 0u);
}

// A TAIL line seen before is adopted from the kept replay: the session ends up as a list that
// never saw the line would leave it, whatever changed on the board in between.
TEST_F(AgentList, ATailLineSeenBeforeIsAdoptedAsOnItsFirstReading) {
    const auto line = [](const Json& records) {
        return std::string(TranscriptTail::kPrefix) +
               b64(Json{{"session", kA}, {"config", "/home/ann/.claude"}, {"lines", records}}.dump());
    };
    const Json first =
        Json::array({{{"t", "prompt"}, {"human", true}, {"text", "Ship it"}, {"at", "2026-01-01T10:00:00Z"}},
                     {{"t", "tool"}, {"id", "t1"}, {"name", "Bash"}, {"input", {{"command", "make ship"}}}},
                     {{"t", "result"}, {"id", "t1"}, {"out", "shipped\n"}},
                     {{"t", "text"}, {"text", "Shipped."}},
                     {{"t", "end"}, {"at", "2026-01-01T10:01:00Z"}}});
    Json later = first;
    later.push_back({{"t", "prompt"}, {"human", true}, {"text", "Again"}, {"at", "2026-01-01T11:00:00Z"}});
    // What a list that never saw the line makes of the session as it stands.
    const auto fresh = [&](const std::string& text) {
        const BoardSession before = board->sessions().at(kA);
        VelmorAgentList other({board.get(), {}, {}, nullptr});
        other.line(text);
        const BoardSession expected = board->sessions().at(kA);
        board->put(before);
        return expected;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        Json records;
    };
    const auto listed = [&](const char* cwd, const char* state) {
        return [this, cwd, state] { merge(Json::array({{{"id", kA}, {"cwd", cwd}, {"state", state}}})); };
    };
    const std::vector<Step> steps = {
        {"unchanged", [] {}, first},
        {"the list says working again", listed("/w/proj", "working"), first},
        {"the session moved folder", listed("/w/b", "idle"), first},
        {"a longer tail", [] {}, later},
        {"back in its folder", listed("/w/proj", "idle"), first},
        {"the hooks heard a turn", [&] { hooked(kA); }, first},
    };
    listed("/w/proj", "working")();
    list->line(line(first));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const BoardSession expected = fresh(line(step.records));
        list->line(line(step.records));
        EXPECT_EQ(board->sessions().at(kA), expected);
    }
    EXPECT_EQ(board->sessions().at(kA).configDir, "/home/ann/.claude");
}

// The shipped runner, run with its own home.
VelmorAgentList::Run realRunner(const std::string& home, int& ended,
                                std::vector<std::size_t>* lineSizes = nullptr) {
    return [home, &ended, lineSizes](const VelmorAgentList::Words& args,
                                     std::function<void(const std::string&)> onLine,
                                     std::function<void()> onEnd) {
        const std::string runner = std::string(VELMOR_SOURCE_DIR) + "/resources/runner/velmor-runner";
        std::vector<std::string> argv = {"/usr/bin/python3", "-IB", runner, "--backend", "claude-login"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunnerProcess::launch(
            argv[0], argv, std::nullopt,
            [onLine, lineSizes](const std::string& line) {
                if (lineSizes) lineSizes->push_back(line.size());
                onLine(line);
            },
            [onEnd, &ended](const VelmorRunnerEnding& e) {
                EXPECT_EQ(e.status, 0);
                ++ended;
                onEnd();
            },
            {}, {"HOME=" + home, "CLAUDE_CONFIG_DIR="});
        return std::optional<VelmorAgentList::Stop>([] {});
    };
}

// The shipped runner reads a transcript the pinned Claude Code wrote, and the session it shows on
// the board is the one the hooks would have shown.
TEST_F(AgentList, TheRunnersListAndTailOfARealTranscript) {
    const std::string session = "baa5fa4a-e936-4200-a5f5-8d7968d0f625";
    const std::string home = root + "/home";
    const std::string projects = home + "/.claude/projects/-tmp-cc-probe-proj";
    std::filesystem::create_directories(projects);
    std::filesystem::copy_file(std::string(VELMOR_TEST_DATA_DIR) + "/runner/claude-transcript.jsonl",
                               projects + "/" + session + ".jsonl");
    int ended = 0;
    VelmorAgentList::Dependencies d;
    d.board = board.get();
    d.runnerVersion = [] { return 37; };
    d.run = realRunner(home, ended);
    VelmorAgentList real(d);
    rec("SessionStart", {{"cwd", "/tmp/cc-probe/proj"}}, session);
    real.refreshAgentList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 20000));
    EXPECT_FALSE(real.listing());
    const BoardSession& s = board->sessions().at(session);
    EXPECT_EQ(s.status, SessionStatus::Finished);
    EXPECT_EQ(s.finalLine, "Finished: hi");
    ASSERT_TRUE(s.lastRun);
    EXPECT_EQ(s.lastRun->command, "echo hi");
    EXPECT_EQ(s.configDir, home + "/.claude");
    EXPECT_EQ(s.activity.prompt, "please run `echo hi`");
}

// A huge transcript ending in binary junk and a half-written line: only its tail is read, the
// tail line stays small, and what parses is replayed.
TEST_F(AgentList, TheRunnerReadsOnlyTheTailOfAHugeTranscript) {
    const std::string session = "11111111-2222-3333-4444-555555555555";
    const std::string home = root + "/home";
    const std::string projects = home + "/.claude/projects/-w";
    std::filesystem::create_directories(projects);
    const std::string path = projects + "/" + session + ".jsonl";
    { std::ofstream out(path, std::ios::binary); }
    std::filesystem::resize_file(path, 2ull * 1024 * 1024 * 1024);  // sparse: no disk used
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << std::string("\x00\xff\xfe junk\n", 9);
        out << Json{{"type", "user"},
                    {"cwd", "/w"},
                    {"timestamp", "2026-12-16T10:00:00Z"},
                    {"message", {{"role", "user"}, {"content", "Write it"}}}}
                   .dump()
            << "\n";
        out << Json{{"type", "assistant"},
                    {"cwd", "/w"},
                    {"timestamp", "2026-12-16T10:00:01Z"},
                    {"message",
                     {{"role", "assistant"},
                      {"content", Json::array({{{"type", "tool_use"},
                                                {"id", "t1"},
                                                {"name", "Bash"},
                                                {"input", {{"command", std::string(500000, 'x')}}}}})}}}}
                   .dump()
            << "\n";
        out << R"({"type":"user","cwd":"/w","mess)";
    }
    int ended = 0;
    std::vector<std::size_t> sizes;
    VelmorAgentList::Dependencies d;
    d.board = board.get();
    d.runnerVersion = [] { return 37; };
    d.run = realRunner(home, ended, &sizes);
    VelmorAgentList real(d);
    rec("SessionStart", {{"cwd", "/w"}}, session);
    real.refreshAgentList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 20000));
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_LT(sizes[1], 64u * 1024);
    const BoardSession& s = board->sessions().at(session);
    EXPECT_EQ(s.activity.prompt, "Write it");
    ASSERT_FALSE(s.activity.steps.empty());
    EXPECT_EQ(s.status, SessionStatus::Idle);
}
}  // namespace
}  // namespace velmor
