// The runner's agent list on a real board: which sessions it asks about, what a list may change,
// and what a transcript tail adds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QByteArray>
#include <QSignalSpy>
#include <QTest>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Velmor/runner/RunnerProcess.h"
#include "Velmor/sessions/VelmorAgentList.h"
#include "VelmorBuildPaths.h"
#include "tests/app/board/BoardFixture.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using test::at;
using Json = nlohmann::json;

// The ids differ only in their last character, so they sort as kA, kB, kC. They need the full UUID
// shape: an entry whose id is "not-a-uuid" is left out of a list.
const std::string kA = "0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2a";
const std::string kB = "0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2b";
const std::string kC = "0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2c";

// Runner lines carry their JSON as base64, so tests that go through the line callback or `line()`
// wrap it with this. `merge` and `tail` below skip that layer.
std::string b64(const std::string& text) {
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

// No process runs in this fixture. The `run` stub records the arguments and keeps the two
// callbacks, and a test plays the runner by calling `lineTo` for output and `endTo` for its exit.
// The board, the clock `now` and the timers come from the base fixture.
class AgentList : public test::BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        VelmorAgentList::Deps d;
        d.board = board.get();
        // The callbacks are stored before `takes` is looked at, so a refused run replaces them
        // too. An empty optional tells the list that nothing was started and no end will come.
        d.run = [this](const VelmorAgentList::Words& args, std::function<void(const std::string&)> onLine,
                       std::function<void()> onEnd) {
            runs.push_back(args);
            lineTo = std::move(onLine);
            endTo = std::move(onEnd);
            if (!takes) return std::optional<VelmorAgentList::Stop>();
            // Stopping calls `endTo` at once, as a killed process would report its exit, so the
            // list hears the end of the run while it is still inside its own call to stop it.
            return std::optional<VelmorAgentList::Stop>([this] {
                ++stops;
                endTo();
            });
        };
        // Read through `this` on each call, so a test can change `version` between two refreshes
        // without building a new list.
        d.runnerVersion = [this] { return version; };
        d.timers = &timers;
        list = std::make_unique<VelmorAgentList>(d);
    }
    // Hands the JSON straight to the merge, with no AGENTS prefix or base64, so these tests cover
    // only what a list does to the board.
    void merge(const Json& value) { list->mergeAgentList(value.dump()); }
    void tail(const Json& value) { list->adoptTail(value.dump()); }
    // A session the hooks made, with a turn heard.
    void hooked(const std::string& id) {
        // A start alone leaves a session unheard, and a refresh would still ask about it. The
        // prompt that follows is what makes it one the hooks have heard a turn of.
        rec("SessionStart", Json::object(), id);
        rec("UserPromptSubmit", {{"prompt", "Fix the build"}}, id);
    }

    std::unique_ptr<VelmorAgentList> list;
    std::vector<VelmorAgentList::Words> runs;
    std::function<void(const std::string&)> lineTo;
    std::function<void()> endTo;
    bool takes = true;
    int stops = 0;
    // At 36 the list sends `--also` arguments. With 35, or with no version known, it sends the
    // bare `agents` command.
    std::optional<int> version = 36;
};

// kC starts at 10 seconds and kB at 20, with kA before both. Newest first is therefore kB, kC, kA,
// which matches neither the order of the ids nor the order they were added in.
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

    // Each run has to end before the next refresh, because a refresh during a run is dropped and
    // `runs` would not grow.
    endTo();
    version = 35;
    list->refreshAgentList();
    version.reset();
    endTo();
    list->refreshAgentList();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1], VelmorAgentList::Words{"agents"});
    EXPECT_EQ(runs[2], VelmorAgentList::Words{"agents"});

    // Sixty sessions are more than one command line may ask about. `%012d` fills the last UUID
    // group to its 12 digits, so the ids keep a valid shape.
    std::vector<BoardSession> many;
    for (int i = 0; i < 60; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "0b6f2c1e-3f4a-4d2b-9c1e-%012d", i);
        many.push_back(BoardSession::make(id, "/w", at(i)));
    }
    const auto args = VelmorAgentList::agentsArguments(many);
    // One word for `agents` and two for each session asked about. The word at index 2 is the first
    // id, that of session 59, so the cap drops the oldest sessions and not the newest.
    EXPECT_EQ(args.size(), 1u + 2 * VelmorAgentList::kMaxAlso);
    EXPECT_EQ(args[2], "0b6f2c1e-3f4a-4d2b-9c1e-000000000059");
}

// The second refresh comes while the first run is open and starts nothing. `listing()` stays true
// until the run's end is reported, not until its list has arrived.
TEST_F(AgentList, OneRunAtATimeAndLinesAfterTheListIsGoneAreDropped) {
    list->refreshAgentList();
    list->refreshAgentList();
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_TRUE(list->listing());
    // The list is merged as soon as its line arrives, with the run still open. The undecodable
    // line and the unrelated one after it leave the board as it is.
    lineTo("velmor-runner: AGENTS " + b64(Json::array({{{"id", kA}, {"cwd", "/w/a"}}}).dump()));
    EXPECT_EQ(board->sessions().count(kA), 1u);
    lineTo("velmor-runner: AGENTS not base64!");
    lineTo("some other line");
    EXPECT_EQ(board->sessions().count(kA), 1u);
    endTo();
    EXPECT_FALSE(list->listing());

    // A run that hangs is stopped at the limit, and the next refresh lists again.
    list->refreshAgentList();
    // One unit short of the limit the run is still left alone, and the next unit stops it.
    // `listing()` then turns false because the stub's stop reports the end.
    timers.advance(VelmorAgentList::kRunLimit - 1);
    EXPECT_TRUE(list->listing());
    timers.advance(1);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(list->listing());
    // The number of waiting timers is compared with this baseline rather than with zero, so other
    // timers on the same clock do not matter. One run adds exactly one, and its end takes that one
    // away.
    const std::size_t armed = timers.pending();
    list->refreshAgentList();
    EXPECT_TRUE(list->listing());
    EXPECT_EQ(timers.pending(), armed + 1);
    endTo();
    EXPECT_EQ(timers.pending(), armed) << "a run that ended leaves no limit to wake the app at";
    timers.advance(VelmorAgentList::kRunLimit);
    EXPECT_EQ(stops, 1);  // a run that ended is not stopped

    takes = false;  // no runner: nothing in flight
    list->refreshAgentList();
    EXPECT_FALSE(list->listing());
    takes = true;
    list->refreshAgentList();
    // The list is destroyed with a run open, while the fixture still holds its callbacks. Output
    // and an exit that arrive late must then do nothing instead of touching the destroyed object.
    list.reset();
    lineTo("velmor-runner: AGENTS " + b64("[]"));
    endTo();
    EXPECT_EQ(board->sessions().count(kA), 1u);
}

TEST_F(AgentList, BothFormsOfTheListAndTheFirstStringIdCount) {
    // Two of the four entries count. The first has a number as `session_id`, so its string
    // `sessionId` is used, and its name is trimmed to "Tidy". The second gives its folder as
    // `projectPath` and its name as `title`. The third has no UUID and the fourth has a relative
    // folder, so both are dropped.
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

    // The same entries under an `agents` key leave the board exactly as the bare array did.
    merge(Json{{"agents", entries}});
    EXPECT_EQ(board->sessions(), bare);
    // `agents` is not an array here, so `sessions` is read instead. It names only kB, which ends
    // kA.
    merge(Json{{"agents", 5}, {"sessions", Json::array({entries[1]})}});
    EXPECT_TRUE(board->sessions().at(kA).ended);
    EXPECT_FALSE(board->sessions().at(kB).ended);
    // One element that is not an object spoils the whole list.
    const auto before = board->sessions();
    // The first element is valid, and a list of it alone would end kB for not being named. An
    // unchanged board shows that no part of the list was applied.
    merge(Json::array({entries[0], 7}));
    EXPECT_EQ(board->sessions(), before);
}

TEST_F(AgentList, StateWordsStartTimesAndNames) {
    struct Case {
        // The words are matched whatever their case, and one that fits no other group, such as
        // "paused", gives Idle. `busy` is whether the session is then in `listedWorking()`. All
        // cases are merged into the same session, so each must also replace the state the one
        // before it left.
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
        // The null case stands for an entry without a `state` key, not for one whose state is
        // null.
        if (!c.state.is_null()) entry["state"] = c.state;
        merge(Json::array({entry}));
        EXPECT_EQ(board->sessions().at(kA).status, c.status);
        EXPECT_EQ(list->listedWorking().count(kA), c.busy ? 1u : 0u);
    }
    // Start times are milliseconds since the epoch: 1767225600000 becomes 1767225600 seconds.
    merge(Json::array({{{"id", kA}, {"cwd", "/w/a"}, {"startedAt", 1767225600000.0}}}));
    EXPECT_EQ(board->sessions().at(kA).started, BoardTime(std::chrono::seconds(1767225600)));
    const BoardTime before = board->sessions().at(kA).started;
    // This is an hour later than the start above, but given in seconds. Read as milliseconds it
    // would fall about 20 days after the epoch, in January 1970.
    merge(Json::array({{{"id", kA}, {"cwd", "/w/a"}, {"startedAt", 1767229200}}}));  // seconds: ignored
    EXPECT_EQ(board->sessions().at(kA).started, before);

    // The first string among the keys decides. A blank `name` is a string, so there is no name and
    // `title` is not tried, while a number is passed over and `title` is used.
    EXPECT_EQ(VelmorAgentList::listedName({{"name", "   "}, {"title", "T"}}), std::nullopt);
    EXPECT_EQ(VelmorAgentList::listedName({{"name", 3}, {"title", "T"}}), "T");
    // Names are cut to 120 bytes. The two-byte character in the next check lies beyond the cut, so
    // the result has the same length.
    EXPECT_EQ(VelmorAgentList::listedName({{"name", std::string(130, 'n')}})->size(), 120u);
    EXPECT_EQ(VelmorAgentList::listedName({{"name", std::string(130, 'n') + "\xc3\xa9"}})->size(), 120u);
    // A background host needs both the kind "background" and an id of the right form. The id is
    // lowercased, so A1B2C3D4 becomes "claude-bg:a1b2c3d4".
    EXPECT_EQ(VelmorAgentList::listedBackground({{"kind", "background"}, {"id", "A1B2C3D4"}})->bundleId,
              "claude-bg:a1b2c3d4");
    EXPECT_FALSE(VelmorAgentList::listedBackground({{"kind", "background"}, {"id", "xyz"}}));
    EXPECT_FALSE(VelmorAgentList::listedBackground({{"kind", "agent"}, {"id", "a1b2c3d4"}}));
}

TEST_F(AgentList, AHookedSessionIsOnlyRenamedAndGivenItsBackgroundHostAndNeverRemoved) {
    hooked(kA);
    const BoardSession before = board->sessions().at(kA);
    // The folder, state and start in this entry all differ from what the hooks recorded, and its
    // start is later than the board's. Only the name may get through.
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

    // Heard first long after its process started (Velmor came later): the process's start holds.
    now = at(7200);
    // A prompt with no SessionStart before it puts kB on the board at 7200 seconds. The listed
    // start is at(0), earlier than that, so it replaces the board's, unlike the later start given
    // for kA above.
    rec("UserPromptSubmit", {{"prompt", "Go on"}}, kB);
    merge(Json::array({{{"id", kB}, {"cwd", "/w/b"}, {"startedAt", 1700000000000.0}}}));
    EXPECT_EQ(board->sessions().at(kB).started, at(0));
    EXPECT_FALSE(board->sessions().at(kB).fromAgentList);

    // A list entry that describes a background job gives it that host; an empty list leaves it.
    merge(Json::array({{{"session_id", kA}, {"kind", "background"}, {"id", "0a0b0c0d"}}}));
    // `session_id` picks the session and `id` names the background job, so the two must not be
    // mixed up. The entry has no folder, which does not matter for a session already on the board.
    EXPECT_EQ(board->sessions().at(kA).host->bundleId, "claude-bg:0a0b0c0d");
    merge(Json::array());
    EXPECT_EQ(board->sessions().count(kA), 1u);
}

// The runner lists the sessions a Claude Code process runs: a listed session it no longer names
// has ended, as one whose SessionEnd came, and only a later process brings it back.
TEST_F(AgentList, AListEndsTheListedSessionsItNoLongerNamesAndBadBytesChangeNothing) {
    // No list below names this session. It has to stay live all the same, since only sessions that
    // came from a list are ended by being left out of one.
    hooked(kC);
    merge(Json::array({{{"id", kA}, {"cwd", "/w/a"}, {"state", "working"}},
                       {{"id", kB}, {"cwd", "/w/b"}, {"state", "working"}}}));
    EXPECT_EQ(list->listedWorking().size(), 2u);
    // The list carries no end time, so the moment it is merged, 5 seconds, becomes the end of kA.
    now = at(5);
    merge(Json::array({{{"id", kB}, {"cwd", "/w/b"}, {"state", "working"}}}));
    ASSERT_EQ(board->sessions().count(kA), 1u);
    EXPECT_TRUE(board->sessions().at(kA).ended);
    EXPECT_EQ(board->sessions().at(kA).status, SessionStatus::Ended);
    EXPECT_EQ(board->sessions().at(kA).endedAt, at(5));
    EXPECT_FALSE(board->sessions().at(kB).ended);
    // The board's own counts see it ended, and its sweeps drop it in time.
    std::vector<std::string> live;
    // kA is left out as ended. kB comes before kC because the list just merged touched it later
    // than the hooks touched kC.
    for (const auto& s : board->newestLive(5)) live.push_back(s.id);
    EXPECT_EQ(live, (std::vector<std::string>{kB, kC}));
    EXPECT_EQ(board->working(), true);
    // Two days on, the sweep drops the ended session and also the two that never ended, so the
    // steps below start from an empty board.
    now = now + std::chrono::hours(48);
    board->sweep(now);
    EXPECT_TRUE(board->sessions().empty());

    merge(Json::array({{{"id", kB}, {"cwd", "/w/b"}, {"state", "working"}}}));
    const auto sessions = board->sessions();
    // Text that does not parse and an object without a list say nothing about which sessions run,
    // so nothing is ended. The empty array further down is a real answer, and it ends kB.
    list->mergeAgentList("not json");
    list->mergeAgentList(R"({"other": []})");
    EXPECT_EQ(board->sessions(), sessions);
    EXPECT_EQ(list->listedWorking(), std::set<std::string>{kB});

    merge(Json::array());
    EXPECT_TRUE(board->sessions().at(kB).ended);
    EXPECT_TRUE(list->listedWorking().empty());
}

TEST_F(AgentList, AnEndedListedSessionComesBackOnlyInAProcessStartedAfterItsEnd) {
    const double started = 1700000000000.0;  // at(0)
    // The same list is merged twice, before and after the session's end, the second time as a
    // stale reading from before it.
    const Json listed = Json::array({{{"id", kA}, {"cwd", "/w/a"}, {"startedAt", started}}});
    merge(listed);
    now = at(60);
    rec("SessionEnd", Json::object(), kA);
    ASSERT_TRUE(board->sessions().at(kA).ended);
    // A list read before the end still names it: the end stands.
    now = at(61);
    // The listed process started at 0 seconds and the session ended at 60, so this is still the
    // process that ended. The recorded end must not move to 61 either.
    merge(listed);
    EXPECT_TRUE(board->sessions().at(kA).ended);
    EXPECT_EQ(board->sessions().at(kA).endedAt, at(60));
    // Resumed: a new process, started after the end.
    now = at(120);
    // 100000 milliseconds more put the start at 100 seconds, after the end at 60, so this is a new
    // process. The session takes that start, while `updated` is the moment of the merge, 120.
    merge(Json::array({{{"id", kA}, {"cwd", "/w/a"}, {"startedAt", started + 100000}}}));
    const BoardSession& back = board->sessions().at(kA);
    EXPECT_FALSE(back.ended);
    EXPECT_EQ(back.endedAt, std::nullopt);
    EXPECT_EQ(back.started, at(100));
    EXPECT_EQ(back.updated, at(120));
}

// A session first seen in a list, long after it started: its start and its last work are the
// runner's, not the moment of the list.
TEST_F(AgentList, AListedSessionKeepsItsTrueStartAndLastWork) {
    now = at(7200);
    // The listed times lie 0 and 3000 seconds after the test's zero, both well before the merge at
    // 7200. A start or last work of 7200 would mean the board's clock had been used.
    merge(Json::array({{{"id", kA},
                        {"cwd", "/w/a"},
                        {"startedAt", 1700000000000.0},
                        {"updatedAt", 1700003000000.0},
                        {"state", "idle"}}}));
    const BoardSession& s = board->sessions().at(kA);
    EXPECT_EQ(s.started, at(0));
    EXPECT_EQ(s.lastWork, at(3000));
    EXPECT_EQ(board->ordered().front().id, kA);
    // Later writes move it on; an older list never moves it back.
    merge(Json::array({{{"id", kA}, {"cwd", "/w/a"}, {"updatedAt", 1700004000000.0}}}));
    EXPECT_EQ(board->sessions().at(kA).lastWork, at(4000));
    // 3500 seconds is older than the 4000 already held, so it is ignored. This entry and the one
    // before it have no `startedAt`, and the start found earlier stays.
    merge(Json::array({{{"id", kA}, {"cwd", "/w/a"}, {"updatedAt", 1700003500000.0}}}));
    EXPECT_EQ(board->sessions().at(kA).lastWork, at(4000));
    EXPECT_EQ(board->sessions().at(kA).started, at(0));
}

TEST_F(AgentList, ATailReplaysOntoAListedSessionButOnlySetsTheFolderOfAHookedOne) {
    // A complete turn: a person's prompt, the answer and the end. The end is what takes the
    // session from working to finished, and the answer becomes its final line.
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
    // "~/.claude" is not an absolute path, so it counts as no folder at all, and the hooked
    // session comes through unchanged.
    tail({{"session", kB}, {"config", "~/.claude"}, {"lines", records}});
    EXPECT_EQ(board->sessions().at(kB), b);
    tail({{"session", kB}, {"config", "/c"}, {"lines", records}});
    // Comparing the whole session, with only the folder replaced, shows that none of the records
    // reached a session the hooks already describe.
    BoardSession expected = b;
    expected.configDir = "/c";
    EXPECT_EQ(board->sessions().at(kB), expected);

    tail({{"session", kC}, {"lines", records}});  // not on the board
    EXPECT_EQ(board->sessions().count(kC), 0u);
}

// A TAIL line seen before is adopted from the kept replay: the session ends up as a list that
// never saw the line would leave it, whatever changed on the board in between.
TEST_F(AgentList, ATailLineSeenBeforeIsAdoptedAsOnItsFirstReading) {
    // Builds a whole TAIL line, because the kept replay belongs to `line()`. The `tail` helper of
    // the fixture enters further in.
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
    // One more prompt after the end opens a new turn, so the longer tail leaves the session in
    // another state than the first one does.
    Json later = first;
    later.push_back({{"t", "prompt"}, {"human", true}, {"text", "Again"}, {"at", "2026-01-01T11:00:00Z"}});
    // What a list that never saw the line makes of the session as it stands.
    const auto fresh = [&](const std::string& text) {
        // The second list has read nothing before and so replays the line in full. Its result is
        // noted and the session is put back as it was, so that the list under test starts from the
        // same state. It needs only the board, since `line()` is all that is called on it.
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
    // The steps build on one another on the same board. Between readings they change the state,
    // the folder, the records and whether the hooks have heard a turn, so a kept replay applied
    // without regard to the session would differ from a new one.
    const std::vector<Step> steps = {
        {"unchanged", [] {}, first},
        {"the list says working again", listed("/w/proj", "working"), first},
        {"the session moved folder", listed("/w/b", "idle"), first},
        {"a longer tail", [] {}, later},
        {"back in its folder", listed("/w/proj", "idle"), first},
        {"the hooks heard a turn", [&] { hooked(kA); }, first},
    };
    listed("/w/proj", "working")();
    // The first reading, which leaves the replay that the steps below meet again.
    list->line(line(first));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // This has to come after the change and before the list's own reading: it takes the
        // session as it then stands and restores it.
        const BoardSession expected = fresh(line(step.records));
        list->line(line(step.records));
        EXPECT_EQ(board->sessions().at(kA), expected);
    }
    // The comparisons in the loop would also hold if both lists ignored every line. The folder can
    // only have come from a tail.
    EXPECT_EQ(board->sessions().at(kA).configDir, "/home/ann/.claude");
}

// One line of a transcript Claude Code keeps, of a session in /w.
std::string transcriptLine(const char* type, const char* at, Json message) {
    return Json{{"type", type}, {"cwd", "/w"}, {"timestamp", at}, {"message", std::move(message)}}.dump() +
           "\n";
}

// The shipped runner, run with its own home.
VelmorAgentList::Run realRunner(const std::string& home, int& ended,
                                std::vector<std::size_t>* lineSizes = nullptr) {
    // `ended` and `lineSizes` are the caller's own variables, held by reference and by pointer, so
    // the test must wait for the run to end before they go out of scope.
    return [home, &ended, lineSizes](const VelmorAgentList::Words& args,
                                     std::function<void(const std::string&)> onLine,
                                     std::function<void()> onEnd) {
        const std::string runner = std::string(VELMOR_SOURCE_DIR) + "/resources/runner/velmor-runner";
        // `-I` keeps the user's Python settings and packages out of the run, and `-B` keeps Python
        // from writing bytecode files into the source tree. The words the list asked for follow
        // the backend option.
        std::vector<std::string> argv = {"/usr/bin/python3", "-IB", runner, "--backend", "claude-login"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunnerProcess::launch(
            argv[0], argv, std::nullopt,
            [onLine, lineSizes](const std::string& line) {
                if (lineSizes) lineSizes->push_back(line.size());
                onLine(line);
            },
            [onEnd, &ended](const VelmorRunnerEnding& e) {
                // The exit status is checked here for each run, so a runner that fails shows up
                // even when the board happens to look right.
                EXPECT_EQ(e.status, 0);
                ++ended;
                onEnd();
            },
            {}, {"HOME=" + home, "CLAUDE_CONFIG_DIR="});
        // Stopping does nothing here: the process ends by itself, and the wait in each test is
        // what limits its time.
        return std::optional<VelmorAgentList::Stop>([] {});
    };
}

// An agent list over `board` that runs the shipped runner with its own home.
std::unique_ptr<VelmorAgentList> realList(VelmorBoard* board, const std::string& home, int& ended,
                                          std::vector<std::size_t>* lineSizes = nullptr) {
    VelmorAgentList::Deps d;
    d.board = board;
    // Above 35, so sessions the board has heard no turn of are asked about with `--also`.
    d.runnerVersion = [] { return 40; };
    d.run = realRunner(home, ended, lineSizes);
    return std::make_unique<VelmorAgentList>(d);
}

// The shipped runner reads a transcript the pinned Claude Code wrote, and the session it shows on
// the board is the one the hooks would have shown.
TEST_F(AgentList, TheRunnersListAndTailOfARealTranscript) {
    const std::string session = "baa5fa4a-e936-4200-a5f5-8d7968d0f625";
    const std::string home = root + "/home";
    // The folder under `projects` is the session's working folder with each slash turned into a
    // dash: /tmp/cc-probe/proj becomes -tmp-cc-probe-proj. The file in it is named after the
    // session.
    const std::string projects = home + "/.claude/projects/-tmp-cc-probe-proj";
    std::filesystem::create_directories(projects);
    std::filesystem::copy_file(std::string(VELMOR_TEST_DATA_DIR) + "/runner/claude-transcript.jsonl",
                               projects + "/" + session + ".jsonl");
    int ended = 0;
    const auto real = realList(board.get(), home, ended);
    // Only the start is recorded, so the session is still unheard and the refresh asks about it.
    // The prompt, command and final line checked below can then only have come from the
    // transcript.
    rec("SessionStart", {{"cwd", "/tmp/cc-probe/proj"}}, session);
    real->refreshAgentList();
    ASSERT_TRUE(::velmor::test::waitFor([&] { return ended == 1; }, 20000));
    EXPECT_FALSE(real->listing());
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
    // `resize_file` needs an existing file, hence the empty one made just before. The hole reads
    // as zero bytes.
    std::filesystem::resize_file(path, 2ull * 1024 * 1024 * 1024);  // sparse: no disk used
    {
        // Append mode writes after the hole. A plain output stream would truncate the file and
        // lose its size.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        // The length is given because the text starts with a zero byte, which would otherwise end
        // it at once: three odd bytes, a space, "junk" and the newline make 9.
        out << std::string("\x00\xff\xfe junk\n", 9);
        out << transcriptLine("user", "2026-12-16T10:00:00Z", {{"role", "user"}, {"content", "Write it"}});
        out << transcriptLine(
            "assistant", "2026-12-16T10:00:01Z",
            {{"role", "assistant"},
             {"content", Json::array({{{"type", "tool_use"},
                                       {"id", "t1"},
                                       {"name", "Bash"},
                                       {"input", {{"command", std::string(500000, 'x')}}}}})}});
        // Cut off inside a key and without a newline, like a record still being written. It has to
        // be skipped without losing the records before it.
        out << R"({"type":"user","cwd":"/w","mess)";
    }
    int ended = 0;
    std::vector<std::size_t> sizes;
    const auto real = realList(board.get(), home, ended, &sizes);
    rec("SessionStart", {{"cwd", "/w"}}, session);
    real->refreshAgentList();
    ASSERT_TRUE(::velmor::test::waitFor([&] { return ended == 1; }, 20000));
    // The first line is the agent list and the second the tail. The command alone is 500000 bytes,
    // so a tail line under 65536 shows that the runner shortened it.
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_LT(sizes[1], 64u * 1024);
    const BoardSession& s = board->sessions().at(session);
    EXPECT_EQ(s.activity.prompt, "Write it");
    ASSERT_FALSE(s.activity.steps.empty());
    EXPECT_EQ(s.status, SessionStatus::Idle);
}
// A process that only waits to be killed: a running Claude Code, as far as /proc can tell.
struct WaitingProcess {
    // `pid` is set by the fork in its initializer, which runs before this body, so both processes
    // arrive here. The child stays in the loop and never returns into the test. `pause` comes back
    // after a handled signal, hence the loop.
    WaitingProcess() {
        if (pid == 0) {
            for (;;) ::pause();
        }
    }
    ~WaitingProcess() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Its start in clock ticks since boot, the 22nd field of /proc/<pid>/stat.
    std::string started() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // The second field is the program's name in parentheses and may itself hold spaces or a
        // ")", so counting starts after the last one. The first field read is then the 3rd, and
        // twenty reads end on the 22nd.
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string field;
        for (int i = 0; i < 20; ++i) fields >> field;
        return field;
    }
    const pid_t pid = ::fork();
};

// Claude Code keeps <config>/sessions/<pid>.json while a session runs. Only the sessions of live
// processes are listed, with the start the record keeps and the time of the transcript's last
// dated record; an old transcript, a record a killed process left and a record whose pid another
// process took are not.
TEST_F(AgentList, TheRunnerListsOnlyTheSessionsAClaudeCodeProcessRuns) {
    const std::string home = root + "/home";
    const std::string projects = home + "/.claude/projects/-w";
    const std::string records = home + "/.claude/sessions";
    std::filesystem::create_directories(projects);
    std::filesystem::create_directories(records);
    const std::string old = "aaaaaaaa-0000-4000-8000-000000000001";
    const std::string live = "aaaaaaaa-0000-4000-8000-000000000002";
    const std::string gone = "aaaaaaaa-0000-4000-8000-000000000003";
    const std::string reused = "aaaaaaaa-0000-4000-8000-000000000004";
    const std::string fresh = "aaaaaaaa-0000-4000-8000-000000000005";
    // `pad` sets the size of the first record and `written` the file's own time. The last record
    // is dated 20:00:05 whatever these are.
    const auto transcript = [&](const std::string& session, std::size_t pad, std::time_t written) {
        const std::string path = projects + "/" + session + ".jsonl";
        {
            std::ofstream out(path);
            out << transcriptLine("user", "2023-11-14T19:59:00Z",
                                  {{"role", "user"}, {"content", std::string(pad, 'x')}});
            out << transcriptLine("user", "2023-11-14T20:00:00Z",
                                  {{"role", "user"}, {"content", "Tidy the tests"}});
            out << transcriptLine("assistant", "2023-11-14T20:00:05Z",
                                  {{"role", "assistant"},
                                   {"content", Json::array({{{"type", "text"}, {"text", "Tidied."}}})},
                                   {"stop_reason", "end_turn"}});
        }
        // Sets both access and modification time. The file's time then differs from the dates
        // inside it, so the check on `lastWork` can tell which of the two was used.
        const struct timespec times[2] = {{written, 0}, {written, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const std::time_t hourAgo = std::time(nullptr) - 3600;
    transcript(old, 10, hourAgo);
    transcript(live, 1200 * 1024, hourAgo);  // over a megabyte: its start is not read from it
    transcript(gone, 10, hourAgo);
    transcript(reused, 10, hourAgo);
    // `procStart` ties a record to one process: it is compared with the start of whatever process
    // now has that pid.
    const auto record = [&](pid_t pid, const std::string& session, const std::string& cwd,
                            const std::string& procStart) {
        std::ofstream(records + "/" + std::to_string(pid) + ".json") << Json{
            {"pid", pid},
            {"sessionId", session},
            {"cwd", cwd},
            {"startedAt", 1700000000000},
            {"procStart", procStart},
            {"kind", "interactive"}}.dump();
    };
    WaitingProcess running, other, starting;
    ASSERT_GT(running.pid, 0);
    ASSERT_GT(other.pid, 0);
    ASSERT_GT(starting.pid, 0);
    record(running.pid, live, "/w", running.started());
    // The pid is alive, but "1" is not when that process started, so the record belongs to an
    // earlier owner of the number.
    record(other.pid, reused, "/w", "1");
    // This session has a record but no transcript. It is listed all the same, with its folder
    // taken from the record, and stays idle.
    record(starting.pid, fresh, "/w/fresh", starting.started());
    // The child is waited for as well as ended, because an unreaped process would still have its
    // /proc entry. `_exit` leaves without running the test program's exit handlers in the child.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    record(ended, gone, "/w", "1");

    int runs = 0;
    const auto real = realList(board.get(), home, runs);
    // 25 hours after the recorded start, so neither that start nor the last work can be mistaken
    // for the moment of the list.
    now = at(90000);
    real->refreshAgentList();
    ASSERT_TRUE(::velmor::test::waitFor([&] { return runs == 1; }, 20000));
    std::set<std::string> listed;
    for (const auto& [id, s] : board->sessions()) listed.insert(id);
    // The whole set is compared, so each way to be left out is covered: `old` has no record,
    // `gone` has a dead process and `reused` has another process's start.
    EXPECT_EQ(listed, (std::set<std::string>{live, fresh}));
    const BoardSession& s = board->sessions().at(live);
    EXPECT_EQ(s.started, at(0));
    // 1699992005 is 2023-11-14 20:00:05 UTC, the date of the assistant's record. The file's own
    // time, an hour before the test runs, is not used.
    EXPECT_EQ(s.lastWork, BoardTime(std::chrono::seconds(1699992005)));  // its last dated record
    EXPECT_EQ(s.status, SessionStatus::Finished);
    EXPECT_EQ(board->sessions().at(fresh).cwd, "/w/fresh");
    EXPECT_EQ(board->sessions().at(fresh).status, SessionStatus::Idle);
}
}  // namespace
}  // namespace velmor
