#include "velmor_helper/work/JournalWorkHost.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "shared/work/WorkCheckWire.h"
#include "shared/work/WorkStartWire.h"
#include "tests/helper/host/HostFakes.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"
#include "velmor_helper/work/WorkCopy.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using hosttest::FakeSession;

constexpr const char* kUuid = "0f2c7a4e-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

// Runs one awaitable to its end from the test's thread, on a thread of its own that is joined
// before the answer is handed back: a pool kept for the whole program still ran when the crypto
// library cleaned up at exit, which then lost that thread's state (a leak the sanitizer reports).
template <typename T>
T sync(asio::awaitable<T> op) {
    asio::thread_pool caller(1);
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(caller, std::move(op), asio::use_future).get();
        caller.join();
    } else {
        auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(inner);
        };
        auto answer = asio::co_spawn(caller, wrapped(std::move(op)), asio::use_future).get();
        caller.join();
        return std::move(*answer);
    }
}

using test::eventually;

struct World {
    test::TempFolder dir{"velmor-work"};
    std::string project = dir.path() + "/project";
    std::string root = dir.path() + "/Velmor Scratch/Background work";
    std::mutex lock;
    std::vector<std::shared_ptr<FakeSession>> sessions;
    std::vector<std::string> launchedIn;
    std::vector<std::optional<std::string>> resumed;
    std::optional<std::string> refuseLaunch;
    std::function<void(FakeSession&, const Turn&)> onSend;
    // Wraps each session made, when set.
    std::function<std::shared_ptr<AgentSession>(std::shared_ptr<FakeSession>)> wrap;
    std::atomic<int> changes{0};
    std::shared_ptr<JournalWorkHost> host;
    JournalWorkHost::Planted planted;  // the real look when empty

    World() {
        fs::create_directories(project);
        fs::create_directories(dir.path() + "/helper");
    }
    // Every host made here stops its pieces when the test ends, so no session outlives it.
    ~World() {
        for (auto& made : hosts) sync(made->stopAll());
    }

    // A helper that died while its pieces ran comes back on a copy of its record.
    void restartFromCopy(const std::function<void(const std::string& journal)>& damage = {}) {
        const std::string folder = dir.path() + "/helper2";
        fs::create_directories(folder + "/work");
        fs::permissions(folder + "/work", fs::perms::owner_all);
        fs::copy_file(dir.path() + "/helper/work/journal.jsonl", folder + "/work/journal.jsonl");
        if (damage) damage(folder + "/work/journal.jsonl");
        open(folder + "/work");
    }

    std::vector<std::shared_ptr<JournalWorkHost>> hosts;

    void open(std::optional<std::string> journalFolder = {}) {
        if (host) sync(host->stopAll());
        host.reset();
        JournalWorkHost::Setup setup;
        setup.folder = journalFolder.value_or(dir.path() + "/helper/work");
        setup.root = root;
        setup.home = dir.path();
        setup.changed = [this] { ++changes; };
        setup.planted = planted;
        setup.launch = [this](const std::string&, const std::string& folder, const std::string&,
                              const WorkStartWire&, const std::optional<std::string>& resume)
            -> asio::awaitable<Result<std::shared_ptr<AgentSession>>> {
            std::lock_guard hold(lock);
            launchedIn.push_back(folder);
            resumed.push_back(resume);
            if (refuseLaunch) co_return Status::denied(*refuseLaunch);
            auto session = std::make_shared<FakeSession>();
            session->id = SessionID{kUuid};
            session->onSend = onSend;
            sessions.push_back(session);
            if (wrap) co_return wrap(session);
            co_return std::shared_ptr<AgentSession>(session);
        };
        auto made = JournalWorkHost::open(std::move(setup));
        ASSERT_TRUE(made) << made.status().toString();
        host = made.value();
        hosts.push_back(host);
    }

    Result<WorkItem> start(const std::string& id, WorkPlanWire::Way way = WorkPlanWire::Way::here,
                           std::optional<std::string> folder = {}) {
        WorkStartWire s{id, folder.value_or(project), "Tidy the tests\nplease", way, "home", {}, {}};
        return sync(host->start(s));
    }
    WorkPlanWire plan(const std::string& folder) {
        auto answer = sync(host->check(WorkCheckWire{folder, {}}));
        EXPECT_TRUE(answer);
        return answer ? *answer : WorkPlanWire{};
    }
    std::optional<WorkRowWire> row(const std::string& id) {
        auto list = sync(host->listWire());
        for (const auto& r : list->rows)
            if (r.id == id) return r;
        return std::nullopt;
    }
    std::string state(const std::string& id) {
        auto r = row(id);
        return r ? std::string(workStateName(r->state)) : "";
    }
};

// The agent writes its report and ends well.
std::function<void(FakeSession&, const Turn&)> reporting(bool write,
                                                         TurnEnd::Reason reason = TurnEnd::Reason::done()) {
    return [write, reason](FakeSession& session, const Turn& turn) {
        const std::string& text = turn.text;
        const std::string path = text.substr(text.rfind(" to ") + 4, text.size() - text.rfind(" to ") - 5);
        if (write) std::ofstream(path) << "# Done\n";
        session.stream->push(AgentEvent::Started{*session.id, std::nullopt});
        session.stream->push(AgentEvent::Ended{TurnEnd{session.id, reason, "ok"}});
        session.running = false;
    };
}

TEST(JournalWorkHost, PiecesEndReportedOrPausedByTheirReport) {
    World world;
    world.onSend = reporting(true);
    world.open();
    auto started = world.start("work-a");
    ASSERT_TRUE(started) << started.status().toString();
    EXPECT_EQ(started->state, WorkItem::State::Starting);
    ASSERT_TRUE(eventually([&] { return world.state("work-a") == "reported"; }));
    auto row = world.row("work-a");
    EXPECT_EQ(row->title, "Tidy the tests");
    EXPECT_EQ(row->report, world.root + "/work-a/report.md");
    EXPECT_EQ(fs::status(world.root + "/work-a").permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string turn = world.sessions.at(0)->turns.at(0);
    EXPECT_EQ(turn.rfind("Tidy the tests\nplease\n\nThis runs in the background", 0), 0u);
    EXPECT_TRUE(turn.ends_with(world.root + "/work-a/report.md."));

    struct Case {
        const char* id;
        bool write;
        TurnEnd::Reason reason;
        bool keepsReport;
    } cases[] = {
        {"work-b", false, TurnEnd::Reason::done(), false},
        {"work-c", true, TurnEnd::Reason::failed("x"), true},
        {"work-d", true, TurnEnd::Reason::brake(), true},
    };
    for (const auto& c : cases) {
        world.onSend = reporting(c.write, c.reason);
        world.open();
        ASSERT_TRUE(world.start(c.id)) << c.id;
        ASSERT_TRUE(eventually([&] { return world.state(c.id) == "paused"; })) << c.id;
        EXPECT_EQ(world.row(c.id)->report.has_value(), c.keepsReport) << c.id;
    }
    // A session that dies without an end pauses its piece.
    world.onSend = [](FakeSession& s, const Turn&) { s.stream->finish(); };
    world.open();
    ASSERT_TRUE(world.start("work-e"));
    EXPECT_TRUE(eventually([&] { return world.state("work-e") == "paused"; }));
}

// A card the person answered is the piece's next turn: after the turn under way, on the same
// session; after the piece's session ended, on that session taken up again.
TEST(JournalWorkHost, AnsweredCardsAreThePiecesNextTurn) {
    World world;
    std::promise<void> firstTurn;
    auto held = firstTurn.get_future().share();
    int sends = 0;
    world.onSend = [&, held](FakeSession& session, const Turn& turn) {
        if (++sends == 1) {
            // The first turn ends only once the answer is waiting.
            std::thread([held, &session, turn] {
                held.wait();
                reporting(false)(session, turn);
            }).detach();
            return;
        }
        reporting(true)(session, Turn{"write to " + world.root + "/work-a/report.md.", {}});
    };
    world.open();
    ASSERT_TRUE(world.start("work-a"));
    ASSERT_TRUE(eventually([&] { return world.state("work-a") == "working"; }));
    world.host->follow("work-a", "Go on with the Edit step.");
    // The host takes its calls in order: once a list is answered, the answer is queued.
    ASSERT_TRUE(world.row("work-a").has_value());
    firstTurn.set_value();
    ASSERT_TRUE(eventually([&] { return world.state("work-a") == "reported"; }));
    ASSERT_EQ(world.sessions.size(), 1u);
    EXPECT_EQ(world.sessions[0]->turns.size(), 2u);
    EXPECT_EQ(world.sessions[0]->turns.at(1), "Go on with the Edit step.");

    // Ended without its report: the answer takes the piece's session up again.
    world.onSend = reporting(false);
    world.open();
    ASSERT_TRUE(world.start("work-b"));
    ASSERT_TRUE(eventually([&] { return world.state("work-b") == "paused"; }));
    world.onSend = [&](FakeSession& session, const Turn&) {
        reporting(true)(session, Turn{"write to " + world.root + "/work-b/report.md.", {}});
    };
    world.host->follow("work-b", "Go on.");
    ASSERT_TRUE(eventually([&] { return world.state("work-b") == "reported"; }));
    std::lock_guard hold(world.lock);
    EXPECT_EQ(world.resumed.back(), std::optional<std::string>(kUuid));
    EXPECT_EQ(world.sessions.back()->turns, std::vector<std::string>{"Go on."});
    // An answer for a piece the host does not know changes nothing.
    world.host->follow("work-zz", "Go on.");
}

// However the piece's turn ends, an answer that waited for it is run: on the same session while it
// still answers, else on the piece's session taken up again.
TEST(JournalWorkHost, AnAnswerWaitingForTheTurnRunsHoweverTheTurnEnds) {
    enum class End { failed, brake, died, refused };
    struct Case {
        const char* id;
        End end;
        bool sameSession;
    } cases[] = {
        {"work-f", End::failed, true},
        {"work-g", End::brake, true},
        {"work-h", End::died, false},
        {"work-i", End::refused, false},
    };
    for (const Case& c : cases) {
        World world;
        std::promise<void> answered;
        auto held = answered.get_future().share();
        std::atomic<int> sends{0};
        const std::string report = world.root + "/" + c.id + "/report.md";
        world.onSend = [&sends, held, c, report](FakeSession& session, const Turn& turn) {
            if (++sends > 1) return reporting(true)(session, Turn{"write to " + report + ".", {}});
            // The first turn ends only once the answer is waiting.
            std::thread([held, &session, turn, c] {
                held.wait();
                if (c.end == End::died) {
                    session.stream->push(AgentEvent::Started{*session.id, std::nullopt});
                    session.die();
                    return;
                }
                if (c.end == End::refused) {
                    std::lock_guard hold(session.lock);
                    session.refusals.push_back(AgentSeamError::startFailed("gone"));
                }
                reporting(false, c.end == End::brake ? TurnEnd::Reason::brake()
                                                     : TurnEnd::Reason::failed("x"))(session, turn);
            }).detach();
        };
        world.open();
        ASSERT_TRUE(world.start(c.id)) << c.id;
        ASSERT_TRUE(eventually([&] { return world.state(c.id) == "working"; })) << c.id;
        world.host->follow(c.id, "Go on with the Edit step.");
        // The host takes its calls in order: once a list is answered, the answer is queued.
        ASSERT_TRUE(world.row(c.id).has_value());
        answered.set_value();
        ASSERT_TRUE(eventually([&] { return world.state(c.id) == "reported"; })) << c.id;
        std::lock_guard hold(world.lock);
        ASSERT_EQ(world.sessions.size(), c.sameSession ? 1u : 2u) << c.id;
        EXPECT_EQ(world.sessions.back()->turns.back(), "Go on with the Edit step.") << c.id;
        if (!c.sameSession) {
            EXPECT_EQ(world.resumed.back(), std::optional<std::string>(kUuid)) << c.id;
        }
    }
}

// Where a slow stop stands: the test sees it begin and lets it end.
struct StopGate {
    std::atomic<bool> stopping{false};
    std::atomic<bool> released{false};
};

// A session whose stop takes a while, leaving the host free meanwhile: it waits on timers of its
// own executor until the test lets it go.
class SlowStop final : public AgentSession {
public:
    SlowStop(std::shared_ptr<FakeSession> inner, std::shared_ptr<StopGate> gate)
        : m_inner(std::move(inner)), m_gate(std::move(gate)) {}
    std::shared_ptr<AgentEventStream> events() const override { return m_inner->events(); }
    asio::awaitable<std::optional<AgentSeamError>> send(Turn turn) override {
        co_return co_await m_inner->send(std::move(turn));
    }
    asio::awaitable<void> stop() override {
        co_await m_inner->stop();
        m_gate->stopping = true;
        asio::steady_timer tick(co_await asio::this_coro::executor);
        // Polled: the gate is opened from the test's thread, which has no executor to post from.
        while (!m_gate->released) {
            tick.expires_after(std::chrono::milliseconds(5));
            co_await tick.async_wait(asio::use_awaitable);
        }
    }

private:
    std::shared_ptr<FakeSession> m_inner;
    std::shared_ptr<StopGate> m_gate;
};

// An answer that comes while the piece's session is being stopped at the end of its turn is run on
// that session taken up again.
TEST(JournalWorkHost, AnAnswerThatComesWhileTheSessionStopsIsRun) {
    auto gate = std::make_shared<StopGate>();
    World world;
    // Opened before the world stops its pieces, also when a check failed before the test let go.
    struct LetGo {
        std::shared_ptr<StopGate> gate;
        ~LetGo() { gate->released = true; }
    } letGo{gate};
    std::atomic<int> made{0};
    world.wrap = [&](std::shared_ptr<FakeSession> session) -> std::shared_ptr<AgentSession> {
        if (++made > 1) return session;
        return std::make_shared<SlowStop>(session, gate);
    };
    world.onSend = reporting(false);
    world.open();
    ASSERT_TRUE(world.start("work-a"));
    ASSERT_TRUE(eventually([&] { return gate->stopping.load(); }));
    world.onSend = [&](FakeSession& session, const Turn&) {
        reporting(true)(session, Turn{"write to " + world.root + "/work-a/report.md.", {}});
    };
    world.host->follow("work-a", "Go on.");
    ASSERT_TRUE(world.row("work-a").has_value());
    gate->released = true;
    ASSERT_TRUE(eventually([&] { return world.state("work-a") == "reported"; }));
    std::lock_guard hold(world.lock);
    ASSERT_EQ(world.sessions.size(), 2u);
    EXPECT_EQ(world.sessions.back()->turns, std::vector<std::string>{"Go on."});
}

// Where an answer can no longer act, the piece's row says so in one sentence.
TEST(JournalWorkHost, AnAnswerThatCannotActIsToldOnTheRow) {
    World world;
    world.onSend = [](FakeSession& session, const Turn&) {
        session.stream->push(AgentEvent::Started{*session.id, std::nullopt});
    };
    world.open();
    ASSERT_TRUE(world.start("work-a"));
    ASSERT_TRUE(eventually([&] { return world.row("work-a") && world.row("work-a")->canDrive; }));
    auto handed =
        sync(world.host->handOver("work-a", std::chrono::steady_clock::now() + std::chrono::hours(1)));
    ASSERT_TRUE(handed) << handed.status().toString();
    world.host->follow("work-a", "Go on.");
    ASSERT_TRUE(eventually([&] { return world.row("work-a")->why.has_value(); }));
    EXPECT_EQ(world.row("work-a")->why, std::string(JournalWorkHost::kAnswerAfterHandOver));
    EXPECT_EQ(world.state("work-a"), "handedOff");

    // Velmor closes while an answer waits for the turn under way.
    ASSERT_TRUE(world.start("work-b"));
    ASSERT_TRUE(eventually([&] { return world.state("work-b") == "working"; }));
    world.host->follow("work-b", "Go on.");
    ASSERT_TRUE(world.row("work-b").has_value());
    sync(world.host->stopAll());
    EXPECT_EQ(world.state("work-b"), "paused");
    EXPECT_EQ(world.row("work-b")->why, std::string(JournalWorkHost::kClosedBeforeAnswer));
}

TEST(JournalWorkHost, BusyFoldersPlanCopiesOrOneAtATime) {
    World world;
    world.open();  // sessions run until stopped
    fs::create_directories(world.project + "/inner");
    fs::create_directories(world.project + "-sibling");
    ASSERT_TRUE(world.start("work-a"));
    ASSERT_TRUE(eventually([&] { return world.state("work-a") == "working"; }));
    EXPECT_EQ(world.plan(world.project).way, WorkPlanWire::Way::oneAtATime);  // not a git project
    EXPECT_EQ(world.plan(world.project + "/inner").way, WorkPlanWire::Way::oneAtATime);
    EXPECT_EQ(world.plan(world.dir.path()).way, WorkPlanWire::Way::oneAtATime);
    EXPECT_EQ(world.plan(world.project + "-sibling").way, WorkPlanWire::Way::here);
    // One piece at a time in a folder that cannot be copied.
    auto second = world.start("work-b");
    EXPECT_EQ(second.status().message(), JournalWorkHost::kOneAtATime);
    EXPECT_FALSE(world.row("work-b"));
    EXPECT_EQ(world.start("work-a").status().message(), JournalWorkHost::kAlreadyStarted);
    fs::create_directories(world.root + "/work-z");  // its folder exists although nothing is recorded
    EXPECT_EQ(world.start("work-z", WorkPlanWire::Way::here, world.project + "-sibling").status().message(),
              JournalWorkHost::kAlreadyStarted);
    EXPECT_EQ(world.start("..bad").status().message(), "A piece of work needs an id.");

    // After a restart the piece is lost track of, still holds its folder, and is never relaunched.
    sync(world.host->stopAll());
    EXPECT_EQ(world.row("work-a")->why, "Stopped when Velmor closed.");
    EXPECT_EQ(world.plan(world.project).way, WorkPlanWire::Way::here);  // paused frees it
}

TEST(JournalWorkHost, ARestartLosesTrackOfRunningPiecesUntilThePersonLooks) {
    World world;
    world.open();
    ASSERT_TRUE(world.start("work-a"));
    ASSERT_TRUE(eventually([&] { return world.state("work-a") == "working"; }));
    const auto launches = world.launchedIn.size();
    world.restartFromCopy();
    EXPECT_EQ(world.state("work-a"), "unknown");
    EXPECT_EQ(world.plan(world.project).way, WorkPlanWire::Way::oneAtATime);  // unknown still holds it
    // Each question to the host's actor runs behind what it had queued, and what that queued in
    // turn: a launch the restart had started would be in by now.
    for (int round = 0; round < 20; ++round) world.plan(world.project);
    EXPECT_EQ(world.launchedIn.size(), launches);
    EXPECT_TRUE(sync(world.host->looked("work-a")));
    EXPECT_EQ(world.state("work-a"), "paused");
    EXPECT_EQ(sync(world.host->looked("work-a")).message(), JournalWorkHost::kNotUnknown);
}

TEST(JournalWorkHost, AFailedLaunchPausesThePieceWithTheReason) {
    World world;
    world.refuseLaunch = "Install Claude Code first: Velmor's chat runs on your own Claude Code.";
    world.open();
    ASSERT_TRUE(world.start("work-a"));
    ASSERT_TRUE(eventually([&] { return world.state("work-a") == "paused"; }));
    EXPECT_EQ(world.row("work-a")->why,
              "It did not start: Install Claude Code first: Velmor's chat runs on your own Claude Code.");
}

TEST(JournalWorkHost, HandOverStopsTheSessionAndAnswersTheTerminal) {
    World world;
    world.onSend = [](FakeSession& s, const Turn&) {
        s.stream->push(AgentEvent::Started{*s.id, std::nullopt});
    };
    world.open();
    ASSERT_TRUE(world.start("work-a"));
    ASSERT_TRUE(eventually([&] { return world.row("work-a") && world.row("work-a")->canDrive; }));
    auto late = sync(world.host->handOver("work-a", std::chrono::steady_clock::now()));
    EXPECT_EQ(late.status().message(), JournalWorkHost::kLate);
    EXPECT_EQ(world.state("work-a"), "working");

    auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto handed = sync(world.host->handOver("work-a", soon));
    ASSERT_TRUE(handed) << handed.status().toString();
    EXPECT_EQ(*handed, (std::vector<std::string>{"terminal", "--folder", world.project, "--resume", kUuid}));
    EXPECT_GE(world.sessions[0]->stops, 1);
    // The host's watcher has taken the session's end; the look below queues behind its handling.
    ASSERT_TRUE(eventually([&] { return world.sessions[0]->stream->waiting() == 0; }));
    EXPECT_EQ(world.state("work-a"), "handedOff");  // the session's end is not recorded
    EXPECT_TRUE(world.row("work-a")->canReopen);
    auto again = sync(world.host->reopen("work-a"));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *handed);
    EXPECT_EQ(sync(world.host->handOver("work-a", soon)).status().message(), JournalWorkHost::kNotWorking);
}

TEST(JournalWorkHost, APieceInACopyIsRefusedWhenSomethingWasPlantedBesideIt) {
    if (!WorkCopy::git()) GTEST_SKIP() << "no /usr/bin/git";
    World world;
    const std::string p = world.project;
    ASSERT_EQ(std::system(("cd '" + p +
                           "' && echo x > a && GIT_CONFIG_GLOBAL=/dev/null git init -q && git add -A && "
                           "GIT_CONFIG_GLOBAL=/dev/null git -c user.name=t -c user.email=t@e commit -qm one")
                              .c_str()),
              0);
    world.onSend = [](FakeSession& s, const Turn&) {
        s.stream->push(AgentEvent::Started{*s.id, std::nullopt});
    };
    world.open();
    ASSERT_TRUE(world.start("work-a"));
    ASSERT_TRUE(eventually([&] { return world.state("work-a") == "working"; }));
    EXPECT_EQ(world.plan(p).way, WorkPlanWire::Way::copy);
    // A card that showed "here" before the other work began is out of date, and nothing is recorded.
    EXPECT_EQ(world.start("work-x").status().message(), JournalWorkHost::kChanged);
    EXPECT_FALSE(world.row("work-x"));
    ASSERT_TRUE(world.start("work-b", WorkPlanWire::Way::copy));
    ASSERT_TRUE(eventually([&] { return world.row("work-b") && world.row("work-b")->canDrive; }));
    EXPECT_EQ(world.launchedIn.back(), world.root + "/work-b/copy");
    EXPECT_TRUE(world.row("work-b")->copy);
    // A copy does not hold its project: a third piece may work there too, in the project.
    std::ofstream(world.root + "/work-b/notes.txt") << "planted";
    auto handed =
        sync(world.host->handOver("work-b", std::chrono::steady_clock::now() + std::chrono::seconds(4)));
    EXPECT_EQ(handed.status().message(), JournalWorkHost::plantedSentence("notes.txt beside the copy"));
    EXPECT_EQ(world.state("work-b"), "paused");
    EXPECT_EQ(world.row("work-b")->why, JournalWorkHost::plantedSentence("notes.txt beside the copy"));
    EXPECT_EQ(
        JournalWorkHost::plantedSentence("notes.txt beside the copy"),
        "Your AI left notes.txt beside the copy in its copy; your own Claude Code would load it. Velmor "
        "stopped the work and did not open a terminal. Look at the copy first.");
}

// A look at the copy that cannot finish in the hand-over's time: before the session is touched it
// refuses the whole hand-over; after, the piece is the person's and the answer says so.
TEST(JournalWorkHost, ASlowLookAtTheCopyNeverLeavesAHandOverHalfDone) {
    if (!WorkCopy::git()) GTEST_SKIP() << "no /usr/bin/git";
    World world;
    const std::string p = world.project;
    ASSERT_EQ(std::system(("cd '" + p +
                           "' && echo x > a && GIT_CONFIG_GLOBAL=/dev/null git init -q && git add -A && "
                           "GIT_CONFIG_GLOBAL=/dev/null git -c user.name=t -c user.email=t@e commit -qm one")
                              .c_str()),
              0);
    // Each look in `slow` runs past its time, as a walk of a very large copy would.
    std::atomic<int> looks{0};
    std::set<int> slow;
    world.planted = [&](const std::string& copy, const std::string& own,
                        const std::vector<std::string>& above, const std::optional<std::string>& config,
                        const std::optional<std::string>& loaded, WorkCopy::Until until,
                        bool* late) -> std::optional<std::string> {
        if (slow.count(looks++)) {
            // Real time: a look that outlasts its deadline, which is on the steady clock.
            std::this_thread::sleep_until(
                until.value_or(std::chrono::steady_clock::now() + std::chrono::seconds(3)) +
                std::chrono::milliseconds(20));
            if (until && late) *late = true;
            return std::nullopt;
        }
        return WorkCopy::planted(copy, own, above, config, loaded, until, late);
    };
    world.onSend = [](FakeSession& s, const Turn&) {
        s.stream->push(AgentEvent::Started{*s.id, std::nullopt});
    };
    world.open();
    ASSERT_TRUE(world.start("work-a"));
    ASSERT_TRUE(eventually([&] { return world.state("work-a") == "working"; }));
    ASSERT_TRUE(world.start("work-b", WorkPlanWire::Way::copy));
    ASSERT_TRUE(eventually([&] { return world.row("work-b") && world.row("work-b")->canDrive; }));
    const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(300); };

    slow = {0};
    auto refused = sync(world.host->handOver("work-b", soon()));
    EXPECT_EQ(refused.status().message(), JournalWorkHost::kLate);
    EXPECT_EQ(world.state("work-b"), "working");
    EXPECT_TRUE(world.row("work-b")->canDrive);
    EXPECT_EQ(world.sessions[1]->stops, 0) << "the work was stopped for a hand-over that did not happen";

    looks = 0;
    slow = {1};
    auto told = sync(world.host->handOver("work-b", soon()));
    EXPECT_EQ(told.status().message(), JournalWorkHost::kCheckedLate);
    EXPECT_GE(world.sessions[1]->stops, 1);
    EXPECT_EQ(world.state("work-b"), "handedOff");
    EXPECT_TRUE(world.row("work-b")->canReopen);
}

TEST(JournalWorkHost, ADamagedRecordRefusesStartsUntilAFreshOne) {
    World world;
    world.open();
    ASSERT_TRUE(world.start("work-a"));
    ASSERT_TRUE(eventually([&] { return world.state("work-a") == "working"; }));
    world.restartFromCopy(
        [](const std::string& journal) { std::ofstream(journal, std::ios::app) << "{broken"; });
    auto list = sync(world.host->listWire());
    EXPECT_TRUE(list->isDamaged());
    EXPECT_EQ(list->rows.at(0).state, WorkState::Unknown);  // no live session here
    EXPECT_EQ(world.start("..bad").status().message(), "A piece of work needs an id.");  // checks come first
    EXPECT_EQ(world.start("work-b").status().message(), WorkListWire::kDamaged);
    EXPECT_TRUE(sync(world.host->freshRecord()));
    list = sync(world.host->listWire());
    EXPECT_FALSE(list->isDamaged());
    ASSERT_EQ(list->rows.size(), 1u);
    EXPECT_EQ(list->rows[0].state, WorkState::Unknown);
    EXPECT_FALSE(sync(world.host->freshRecord()));  // a sound record is not set aside
}

TEST(JournalWorkHost, QuietPiecesAreToldOnceAtTheMomentTheHostGives) {
    World world;
    double clock = 1000;
    world.open();
    // Rebuild with a clock the test moves.
    world.host.reset();
    JournalWorkHost::Setup setup;
    setup.folder = world.dir.path() + "/helper/work";
    setup.root = world.root;
    setup.home = world.dir.path();
    setup.now = [&] { return clock; };
    setup.launch =
        [&](const std::string&, const std::string&, const std::string&, const WorkStartWire&,
            const std::optional<std::string>&) -> asio::awaitable<Result<std::shared_ptr<AgentSession>>> {
        auto session = std::make_shared<FakeSession>();
        session->id = SessionID{kUuid};
        world.sessions.push_back(session);
        co_return std::shared_ptr<AgentSession>(session);
    };
    world.host = JournalWorkHost::open(std::move(setup)).value();
    world.hosts.push_back(world.host);
    // No piece works: none can go quiet, so there is no moment to look at.
    EXPECT_EQ(*sync(world.host->quietDue()), std::nullopt);
    ASSERT_TRUE(world.start("work-a"));
    ASSERT_TRUE(eventually([&] { return world.state("work-a") == "working"; }));
    EXPECT_EQ(*sync(world.host->quietDue()), std::optional<double>(1800));
    clock += 1799;
    EXPECT_TRUE(sync(world.host->quiet())->empty());
    EXPECT_EQ(*sync(world.host->quietDue()), std::optional<double>(1));
    clock += 1;
    EXPECT_EQ(*sync(world.host->quietDue()), std::optional<double>(0));
    EXPECT_EQ(*sync(world.host->quiet()), (std::vector<std::string>{"work-a"}));
    // Told once, the piece has no moment left.
    EXPECT_EQ(*sync(world.host->quietDue()), std::nullopt);
    clock += 60;
    EXPECT_TRUE(sync(world.host->quiet())->empty());
    EXPECT_TRUE(world.row("work-a")->quiet);
}

}  // namespace
}  // namespace velmor
