/*
 * Drives the session host through whole conversations and checks the answers together with what
 * they leave in the record, in the kept text and in the launches. A test sets a script, limits or
 * a damaged file, sends, drains the returned turn, then reads those traces. A turn has to end
 * before the next send to its conversation, which is otherwise refused as busy. Lines such as
 * "gone" may land after that end, so some tests call settle() before they look. The
 * SessionHostRules tests call the static rules directly, with no host running.
 */
#include "velmor_helper/host/SessionHost.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "shared/json/WireJson.h"
#include "tests/helper/HelperFakes.h"
#include "tests/helper/host/HostFakes.h"
#include "tests/support/Eventually.h"
#include "tests/support/FaultyFiles.h"

namespace velmor {
namespace {

using namespace hosttest;
using Case = HostRefusal::Case;

// Null for an accepted turn and also for a failure of another kind, so tests assert on the pointer
// before using it. It points into the result, which has to outlive it.
const HostRefusal* refusalOf(const Result<HostTurn, HostFailure>& result) {
    return result ? nullptr : std::get_if<HostRefusal>(&result.failure());
}

std::vector<std::string> texts(const std::vector<AgentEvent>& events) {
    std::vector<std::string> out;
    for (auto& event : events)
        if (auto* text = event.as<AgentEvent::Text>()) out.push_back(text->text);
    return out;
}

// Returns a copy, since callers pass the temporary from h.lines(); a pointer into it would dangle.
std::optional<RecordLine> lastOf(const std::vector<RecordLine>& lines, const std::string& event) {
    for (auto at = lines.rbegin(); at != lines.rend(); ++at)
        if (at->event == event) return *at;
    return std::nullopt;
}

TEST(SessionHost, ATurnThatFitsReusesTheSessionAndAChangedShapeLeavesIt) {
    Harness h;
    auto folder = h.dir.folder("project");
    SessionSpec base = spec(folder);

    auto first = h.send("chat-1", base, "hello");
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->fromKeptText);
    EXPECT_EQ(texts(Harness::drain(*first)), std::vector<std::string>{"ok"});
    EXPECT_EQ(h.events(), (std::vector<std::string>{"launch", "start", "turn"}));
    EXPECT_EQ(h.lines()[0].how, "new");

    // Brake, hands tool and held pushes take no part in the shape.
    SessionSpec braked = base;
    braked.brake.maxCostUSD = 3;
    braked.handsTool = true;
    braked.heldPushes = "/hold";
    auto second = h.send("chat-1", braked, "again");
    ASSERT_TRUE(second);
    Harness::drain(*second);
    EXPECT_EQ(h.launches(), 1u);
    EXPECT_EQ(h.session(0)->turns, (std::vector<std::string>{"hello", "again"}));
    EXPECT_EQ(h.events(), (std::vector<std::string>{"launch", "start", "turn", "turn"}));

    // Another model: the old session is stopped first, and the new one resumes the record's session.
    SessionSpec other = base;
    other.model = "opus";
    auto third = h.send("chat-1", other, "with opus");
    ASSERT_TRUE(third);
    Harness::drain(*third);
    ASSERT_EQ(h.launches(), 2u);
    EXPECT_EQ(h.session(0)->stops, 1);
    ASSERT_TRUE(h.launched[1].resume);
    EXPECT_EQ(h.launched[1].resume->rawValue, "s1");
    EXPECT_EQ(lastOf(h.lines(), "launch")->how, "resume");

    // The kept text holds both sides, the person's line naming the reused session.
    auto kept = h.keptLines("chat-1");
    // Lines alternate between person and agent. kept[0] names no session because the conversation
    // had none yet; kept[2] is the second message, sent when s1 was already live.
    ASSERT_GE(kept.size(), 4u);
    EXPECT_EQ(kept[0].who, "person");
    EXPECT_EQ(kept[0].origin, "typed");
    EXPECT_FALSE(kept[0].session);
    EXPECT_EQ(kept[1].who, "agent");
    EXPECT_EQ(kept[1].session, "s1");
    EXPECT_EQ(kept[1].folder, folder);
    EXPECT_EQ(kept[2].session, "s1");
}

TEST(SessionHost, PlacesAreRealFoldersKindsAndLives) {
    Harness h;
    auto folder = h.dir.folder("project");
    ASSERT_EQ(::symlink(folder.c_str(), (h.dir / "link").c_str()), 0);
    EXPECT_EQ(SessionHost::real(h.dir / "link"), folder);
    // A path that does not exist still gets a plain form: the .. takes gone away again and the
    // closing slash goes.
    EXPECT_EQ(SessionHost::real(h.dir / "gone/../missing/"), h.dir / "missing");

    // The session of chat-1 in the folder is held while its turn runs: chat-2 waits for the place.
    h.script = nullptr;
    // With no script the turn is accepted and stays open until answer() is called below.
    auto running = h.send("chat-1", spec(h.dir / "link"), "long");
    ASSERT_TRUE(running);
    // Sent with the folder's own path while chat-1 used the link: after resolving, the two name
    // one place.
    auto waiting = h.send("chat-2", spec(folder), "me too");
    ASSERT_TRUE(refusalOf(waiting));
    EXPECT_EQ(refusalOf(waiting)->kind(), Case::placeBusy);
    auto again = h.send("chat-1", spec(folder), "and more");
    ASSERT_TRUE(refusalOf(again));
    EXPECT_EQ(refusalOf(again)->kind(), Case::busy);
    // Acting in the same folder, or another life, is another place.
    h.script = answering();
    auto acting = h.send("chat-3", spec(folder, SessionSpec::Kind::acting), "act");
    ASSERT_TRUE(acting);
    SessionSpec otherLife = spec(folder);
    otherLife.life = LifeID{"life-2"};
    EXPECT_TRUE(h.send("chat-4", otherLife, "hi"));
    // Refusals of a busy conversation touch neither the record nor the kept text.
    EXPECT_EQ(h.keptLines("chat-2").size(), 0u);

    h.session(0)->answer("done");
    Harness::drain(*running);
    auto later = h.send("chat-2", spec(folder), "now");
    ASSERT_TRUE(later);
    Harness::drain(*later);
    // chat-2 took the place: chat-1's idle session there was retired.
    EXPECT_EQ(h.session(0)->stops, 1);
}

TEST(SessionHost, AHandOffStartsAfreshWithTheKeptWords) {
    Harness h;
    auto folder = h.dir.folder("p");
    auto first = h.send("chat-1", spec(folder), "my plan");
    ASSERT_TRUE(first);
    Harness::drain(*first);
    h.stop("chat-1");
    // After this the record's session is no longer resumed: the next launch has no resume id and
    // its first message carries the kept words instead.
    h.forget("chat-1");
    auto next = h.send("chat-1", spec(folder), "go on");
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->fromKeptText);
    Harness::drain(*next);
    ASSERT_EQ(h.launches(), 2u);
    EXPECT_FALSE(h.launched[1].resume);
    const std::string& message = h.session(1)->turns.at(0);
    EXPECT_NE(message.find("my plan"), std::string::npos);
    EXPECT_NE(message.find("go on"), std::string::npos);
    auto events = h.events();
    // Counting from this line on leaves out the first session's launch, so one launch is expected
    // and not two.
    auto handed = std::find(events.begin(), events.end(), "handed-off");
    ASSERT_NE(handed, events.end());
    EXPECT_EQ(std::count(handed, events.end(), "launch"), 1);
    EXPECT_EQ(lastOf(h.lines(), "launch")->how, "held");
}

TEST(SessionHost, AResumeThatNeverStartsFallsBackToAFreshSession) {
    Harness h;
    auto folder = h.dir.folder("p");
    // A start line put in by hand makes the host believe that old-session can be resumed.
    ASSERT_TRUE(h.record->append(RecordLine{"2026-01-01T00:00:00Z", "2026-01-01", "2026-01", "start",
                                            "chat-1", "life-1", folder, "talking", "old-session"}));
    // The resumed process ends its turn without ever reporting its start.
    h.script = [](FakeSession& session, const Turn&) {
        // The turn ends without an id and without a Started before it: the host takes this as a
        // failed resume and must keep the text from the caller.
        if (session.id && session.id->rawValue == "old-session") {
            session.stream->push(AgentEvent::Text{"from the dead"});
            session.stream->push(AgentEvent::Ended{TurnEnd{std::nullopt, TurnEnd::Reason::failed("no"), ""}});
            return;
        }
        answering()(session, Turn{});
    };
    auto turn = h.send("chat-1", spec(folder), "hello");
    ASSERT_TRUE(turn);
    auto events = Harness::drain(*turn);
    EXPECT_EQ(texts(events), std::vector<std::string>{"ok"});
    ASSERT_EQ(h.launches(), 2u);
    EXPECT_EQ(h.launched[0].resume->rawValue, "old-session");
    EXPECT_FALSE(h.launched[1].resume);
    auto recorded = h.events();
    std::erase(recorded, "gone");  // the retired resumed process may end at any point
    // The first start is the line put in above. The failed attempt leaves resume-failed but no
    // turn line, so the message is booked once.
    EXPECT_EQ(recorded,
              (std::vector<std::string>{"start", "launch", "resume-failed", "launch", "start", "turn"}));
    EXPECT_EQ(h.lines()[3].how, "new");
}

TEST(SessionHost, AResumeThatStaysSilentCountsAsWorking) {
    Harness h;
    // Bounds how long the host waits for a resumed session's first sign; kept short because this
    // test waits it out.
    h.host->setProbeWait(100ms);
    auto folder = h.dir.folder("p");
    ASSERT_TRUE(h.record->append(RecordLine{"2026-01-01T00:00:00Z", "2026-01-01", "2026-01", "start",
                                            "chat-1", "life-1", folder, "talking", "old"}));
    // Nothing is said during the wait, so send() returns when it runs out and the turn stays with
    // the resumed session.
    h.script = nullptr;
    auto turn = h.send("chat-1", spec(folder), "hello");
    ASSERT_TRUE(turn);
    EXPECT_FALSE(turn->fromKeptText);
    // The answer comes after the wait has passed and must still reach the same turn, with no
    // second launch.
    h.session(0)->answer("late but fine");
    EXPECT_EQ(texts(Harness::drain(*turn)), std::vector<std::string>{"late but fine"});
    EXPECT_EQ(h.launches(), 1u);
}

TEST(SessionHost, FailedSendsIntoSessions) {
    Harness h;
    auto folder = h.dir.folder("p");
    auto first = h.send("chat-1", spec(folder), "one");
    ASSERT_TRUE(first);
    Harness::drain(*first);

    // The agent layer's busy: the call ends busy and the kept text says the message was not sent.
    h.session(0)->refusals.push_back(AgentSeamError::busy());
    auto busy = h.send("chat-1", spec(folder), "two");
    ASSERT_TRUE(refusalOf(busy));
    EXPECT_EQ(refusalOf(busy)->kind(), Case::busy);
    EXPECT_EQ(h.keptLines("chat-1").back().text,
              "(Velmor did not send this message: This conversation is still answering.)");

    // Any other failure of the reused session moves the turn to a resumed one, unseen by the caller.
    h.session(0)->refusals.push_back(AgentSeamError::startFailed("pipe"));
    // The failed session is given up for a second process that resumes its id and gets the same
    // message; the caller sees one accepted turn.
    auto moved = h.send("chat-1", spec(folder), "three");
    ASSERT_TRUE(moved);
    Harness::drain(*moved);
    ASSERT_EQ(h.launches(), 2u);
    EXPECT_EQ(h.launched[1].resume->rawValue, "s1");

    // A start that fails: notStarted with its reason.
    h.stop("chat-1");
    // The stop leaves no live session, so the send has to go through starting(), where this reason
    // is returned.
    h.startFailure = "no program";
    auto notStarted = h.send("chat-1", spec(folder), "four");
    ASSERT_TRUE(refusalOf(notStarted));
    EXPECT_EQ(refusalOf(notStarted)->description(), "Your AI did not start: no program");
}

TEST(SessionHost, AStopAskedWhileTheSessionStartsEndsTheSend) {
    Harness h;
    auto folder = h.dir.folder("p");
    h.holdStarts = true;
    // Not send(), which would block this thread before it could stop or release anything.
    auto pending = h.sendLater("chat-1", spec(folder), "hi");
    // Makes sure that the host is inside the start; an earlier stop would find nothing under way.
    ASSERT_TRUE(test::eventually([&] { return h.startsHeld() == 1; }));
    // Returns although the start is still held, so the stop has to be remembered until the start
    // comes back.
    h.stop("chat-1");
    h.releaseStarts();
    auto result = *pending.get();
    ASSERT_TRUE(refusalOf(result));
    EXPECT_EQ(refusalOf(result)->kind(), Case::stopped);
    // The session is built after the stop was asked, yet has to be stopped, or it would run on
    // with no turn.
    EXPECT_EQ(h.session(0)->stops, 1);
    EXPECT_EQ(h.keptLines("chat-1").back().text, "(Velmor did not send this message: Stopped.)");
    // The stop does not outlive its send, and a stop with nothing under way writes nothing.
    h.stop("chat-9");
    h.settle();  // the retired session's "gone" line lands once its stream ends
    auto before = h.events();
    auto next = h.send("chat-1", spec(folder), "again");
    ASSERT_TRUE(next);
    Harness::drain(*next);
    EXPECT_EQ(h.events().size(), before.size() + 3);
}

TEST(SessionHost, TurnLinesBookReportedTotalsTurnCostsAndStandIns) {
    Harness h;
    auto folder = h.dir.folder("p");
    SessionSpec braked = spec(folder);
    braked.brake.maxCostUSD = 0.5;
    h.script = answering(turnCost(0.2));
    auto first = h.send("chat-1", braked, "a");
    ASSERT_TRUE(first);
    Harness::drain(*first);
    EXPECT_DOUBLE_EQ(*lastOf(h.lines(), "turn")->costUSD, 0.2);

    // Stopped without a report: what the process could still spend under its brake.
    h.session(0)->onSend = nullptr;
    // The live session would otherwise go on with the first script; with none, this turn stays
    // open for the stop.
    auto second = h.send("chat-1", braked, "b");
    ASSERT_TRUE(second);
    h.stop("chat-1");
    auto end = Harness::endOf(Harness::drain(*second));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->reason, TurnEnd::Reason::stopped());
    auto standIn = lastOf(h.lines(), "turn");
    // The brake allowed 0.5 and 0.2 was booked, so 0.5 - 0.2 = 0.3 is the most left to spend.
    EXPECT_DOUBLE_EQ(*standIn->costUSD, 0.3);
    EXPECT_EQ(standIn->standIn, true);
    EXPECT_EQ(standIn->status, "stopped");
    EXPECT_EQ(standIn->note, "cost not reported; counted as what this process could still spend");

    // A later total of the same session replaces the stand-in.
    h.script = answering(total(0.42));
    // The session of the first two turns was stopped, so the third turn resumes s1 in a new
    // process, and that one takes the script just set.
    ASSERT_EQ(h.launches(), 1u);
    auto third = h.send("chat-1", spec(folder), "c");
    ASSERT_TRUE(third);
    Harness::drain(*third);
    auto reported = lastOf(h.lines(), "turn");
    EXPECT_DOUBLE_EQ(*reported->sessionTotalUSD, 0.42);
    EXPECT_DOUBLE_EQ(*reported->replacesUSD, 0.3);
    // The charge is what HostRecord::charge gives for these lines.
    auto lines = h.lines();
    // Leaves out the third turn's own line, so the charge is worked out from what stood in the
    // record before it.
    lines.pop_back();
    auto expected = HostRecord::charge(0.42, std::string("s1"), true, reported->day, lines);
    ASSERT_TRUE(expected);
    EXPECT_DOUBLE_EQ(*reported->costUSD, expected->charge);
}

TEST(SessionHost, ASecondTotalBooksTheDifference) {
    Harness h;
    auto folder = h.dir.folder("p");
    h.script = answering(total(0.30));
    auto first = h.send("chat-1", spec(folder), "a");
    Harness::drain(*first);
    // The session stays live between the turns, so its own script has to change.
    h.session(0)->onSend = answering(total(0.42));
    auto second = h.send("chat-1", spec(folder), "b");
    Harness::drain(*second);
    // 0.42 - 0.30 = 0.12, compared with a tolerance because the difference is not exact in binary.
    EXPECT_NEAR(*lastOf(h.lines(), "turn")->costUSD, 0.12, 1e-9);
    EXPECT_DOUBLE_EQ(*lastOf(h.lines(), "turn")->sessionTotalUSD, 0.42);
}

TEST(SessionHost, AProcessThatDiesMidTurnEndsItsTurnOnce) {
    Harness h;
    auto folder = h.dir.folder("p");
    h.script = [](FakeSession& session, const Turn&) {
        session.stream->push(AgentEvent::Started{*session.id, std::nullopt});
    };
    auto turn = h.send("chat-1", spec(folder), "a");
    ASSERT_TRUE(turn);
    h.session(0)->die();
    auto events = Harness::drain(*turn);
    auto end = Harness::endOf(events);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->reason, TurnEnd::Reason::failed("the agent stopped"));
    h.settle();  // the "gone" line follows the turn's end
    EXPECT_EQ(h.events(), (std::vector<std::string>{"launch", "start", "turn", "gone"}));
    EXPECT_EQ(h.lines()[2].status, "failed: the agent stopped");
    // No brake was set, so there is no upper bound to count in its place and the cost stays
    // unreported.
    EXPECT_EQ(h.lines()[2].note, "cost not reported");
}

TEST(SessionHost, OneShotAndBrakedSessionsTakeNoFurtherTurn) {
    struct Case {
        const char* name;
        bool webSearch;
        TurnEnd::Reason reason;
    };
    for (const Case& c : {Case{"web search", true, TurnEnd::Reason::done()},
                          Case{"brake", false, TurnEnd::Reason::brake()}}) {
        Harness h;
        auto folder = h.dir.folder("p");
        SessionSpec s = spec(folder);
        s.webSearch = c.webSearch;
        h.script = [reason = c.reason](FakeSession& session, const Turn&) {
            session.stream->push(AgentEvent::Started{*session.id, std::nullopt});
            session.stream->push(AgentEvent::Ended{TurnEnd{session.id, reason, "x"}});
            session.running = false;
        };
        auto first = h.send("chat-1", s, "a");
        ASSERT_TRUE(first) << c.name;
        Harness::drain(*first);
        // Retiring follows the end of the turn, so drain() alone could return before stop() was
        // called.
        h.settle();
        EXPECT_EQ(h.session(0)->stops, 1) << c.name;
        auto second = h.send("chat-1", s, "b");
        ASSERT_TRUE(second) << c.name;
        Harness::drain(*second);
        // The spec is unchanged, so the retirement explains the second launch: a web search
        // session serves one turn, and a session that hit its brake takes no other.
        EXPECT_EQ(h.launches(), 2u) << c.name;
    }
}

TEST(SessionHost, CapsAndRatesRefuseWithTheirSentences) {
    Harness h;
    auto folder = h.dir.folder("p");
    // Stamped with the harness clock, so the host counts these lines in its own day, month and
    // hour.
    auto stamp = HostRecord::stamp(h.now);
    RecordLine spent{stamp.at, stamp.day, stamp.month, "turn", "chat-0", "life-1",
                     folder,   {},        "x",         {},     "done",   5.0};
    ASSERT_TRUE(h.record->append(spent));
    // Exactly as much as was spent: reaching a cap refuses, not just passing it.
    h.limits.dayUSD = 5.0;
    auto day = h.send("chat-1", spec(folder), "a");
    ASSERT_TRUE(refusalOf(day));
    EXPECT_EQ(refusalOf(day)->description(),
              "Velmor's count of its own sessions has reached today's limit ($5.00 of $5.00).");
    EXPECT_EQ(lastOf(h.lines(), "refused")->note, refusalOf(day)->description());
    // Refused before the words are kept, while the record does get a refused line.
    EXPECT_EQ(h.keptLines("chat-1").size(), 0u);

    // Clears the day cap, which the 5.00 already spent would still hit.
    h.limits = SpendLimits{};
    h.limits.sessionUSD = 1.0;
    ASSERT_TRUE(h.record->append(
        RecordLine{stamp.at, stamp.day, stamp.month, "turn", "chat-2", {}, {}, {}, {}, {}, "done", 1.5}));
    auto talk = h.send("chat-2", spec(h.dir.folder("q")), "a");
    ASSERT_TRUE(refusalOf(talk));
    EXPECT_EQ(refusalOf(talk)->description(),
              "This conversation has reached its own limit ($1.50 of $1.00).");

    h.limits = SpendLimits{};
    h.limits.startsPerHour = 60;
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(h.record->append(RecordLine{stamp.at, stamp.day, stamp.month, "launch"}));
    auto rate = h.send("chat-3", spec(h.dir.folder("r")), "a");
    ASSERT_TRUE(refusalOf(rate));
    EXPECT_EQ(refusalOf(rate)->description(), "Velmor has started 60 sessions in the last hour, your limit.");
}

TEST(SessionHost, TooLittleRoomRetiresIdleSessionsThenRefuses) {
    Harness h;
    auto folder = h.dir.folder("p");
    h.limits.dayUSD = 0.5;
    h.limits.monthUSD = 0.4;
    SessionSpec braked = spec(folder);
    braked.brake.maxCostUSD = 0.6;
    // A reported cost of 0 leaves the caps untouched, so the whole 0.4 stays as room.
    h.script = answering(turnCost(0));
    auto first = h.send("chat-1", braked, "a");
    ASSERT_TRUE(first);
    Harness::drain(*first);
    // chat-1 ended its turn but the session could still spend its brake: it is retired first, and
    // then the room is the caps' own.
    ASSERT_TRUE(h.launched[0].spec.brake.maxCostUSD);
    // The smallest of day 0.5, month 0.4 and brake 0.6.
    EXPECT_DOUBLE_EQ(*h.launched[0].spec.brake.maxCostUSD, 0.4);
    // The live session of chat-1 may still spend 0.4, which takes up the month's 0.4; retiring it
    // frees the amount for chat-2.
    auto second = h.send("chat-2", spec(h.dir.folder("q")), "b");
    ASSERT_TRUE(second);
    Harness::drain(*second);
    EXPECT_EQ(h.session(0)->stops, 1);

    // Below a cent of room: noRoom names the day's spending and cap even when the month is tighter.
    h.stopAll();
    h.limits.dayUSD = 0.5;
    // The smaller room is now 0.004, under the smallest brake of 0.01.
    h.limits.monthUSD = 0.004;
    auto third = h.send("chat-3", spec(h.dir.folder("r")), "c");
    ASSERT_TRUE(refusalOf(third));
    EXPECT_EQ(refusalOf(third)->kind(), Case::noRoom);
    EXPECT_DOUBLE_EQ(refusalOf(third)->cap(), 0.5);
    h.limits.dayUSD.reset();
    auto fourth = h.send("chat-4", spec(h.dir.folder("s")), "d");
    ASSERT_TRUE(refusalOf(fourth));
    EXPECT_EQ(refusalOf(fourth)->kind(), Case::noRoom);
    EXPECT_DOUBLE_EQ(refusalOf(fourth)->cap(), 0.004);
}

TEST(SessionHostRules, BrakingTakesTheSmallerAmountAndAtLeastACent) {
    struct Row {
        std::optional<double> brake, room, expected;
    };
    // Columns are the brake asked for, the room left and the result. With 0.5 and 0.3 the room
    // wins, with 0.2 and 0.3 the brake; 0.004 and 0.0 are lifted to 0.01. With neither given there
    // is no brake at all.
    for (const Row& row : {Row{{}, {}, {}}, Row{0.5, {}, 0.5}, Row{{}, 0.3, 0.3}, Row{0.5, 0.3, 0.3},
                           Row{0.2, 0.3, 0.2}, Row{{}, 0.004, 0.01}, Row{0.0, 1.0, 0.01}}) {
        SessionSpec s;
        s.brake = Brake{row.brake, std::chrono::milliseconds(7)};
        SessionSpec out = SessionHost::braked(s, row.room);
        EXPECT_EQ(out.brake.maxCostUSD, row.expected);
        EXPECT_EQ(out.brake.timeLimit, std::chrono::milliseconds(7));
    }
}

TEST(SessionHostRules, StandInsCountUntilTheSessionsNextTotal) {
    auto talk = *TalkID::make("chat-1");
    auto turn = [](std::string session, std::optional<double> cost, bool standIn, std::string status,
                   std::optional<double> total = std::nullopt, std::string day = "2026-03-02") {
        RecordLine line{"",      day, day.substr(0, 7), "turn", "chat-1", {}, {}, {},
                        session, {},  status,           cost,   total};
        if (standIn) line.standIn = true;
        return line;
    };
    RecordLine start{"", "2026-03-02", "2026-03", "start", "chat-1", {}, {}, {}, "s1"};
    std::vector<RecordLine> lines{start,
                                  turn("s1", 0.1, true, "stopped"),
                                  turn("s1", 0.2, false, "done", 0.2),
                                  turn("s1", 0.3, true, "brake"),
                                  turn("s1", 0.4, true, "done"),
                                  turn("s1", -5, true, "stopped"),
                                  turn("s1", 0.5, true, "stopped", std::nullopt, "2026-03-01"),
                                  turn("s2", 0.6, true, "stopped")};
    // Of these lines one counts. The 0.1 comes before the total of 0.2, which settles it; 0.4
    // ended as done; -5 is no valid amount; 0.5 is of another day; 0.6 belongs to s2, not to the
    // started s1. That leaves 0.3.
    EXPECT_DOUBLE_EQ(SessionHost::standInsSinceTotal(lines, talk, "2026-03-02"), 0.3);
    EXPECT_DOUBLE_EQ(SessionHost::standInsSinceTotal({}, talk, "2026-03-02"), 0);
    // Insane amounts count 0.
    EXPECT_DOUBLE_EQ(SessionHost::talkSpent(lines, talk), 0.1 + 0.2 + 0.3 + 0.4 + 0.5 + 0.6);

    RecordLine settling{"", "", "", "launch", "chat-1"};
    settling.note = SessionHost::kSettlingNote;
    EXPECT_FALSE(SessionHost::settledSinceTotal(lines, talk));
    // A launch carrying this note says that the settling cent has been used; the reported total of
    // 0.9 below makes it available again.
    lines.push_back(settling);
    EXPECT_TRUE(SessionHost::settledSinceTotal(lines, talk));
    lines.push_back(turn("s1", 0.1, false, "done", 0.9));
    EXPECT_FALSE(SessionHost::settledSinceTotal(lines, talk));
}

TEST(SessionHost, AStoppedTalkWithOnlyStandInsLeftResumesOnceOnASettlingCent) {
    Harness h;
    auto folder = h.dir.folder("p");
    auto stamp = HostRecord::stamp(h.now);
    ASSERT_TRUE(h.record->append(
        RecordLine{stamp.at, stamp.day, stamp.month, "start", "chat-1", "life-1", folder, "talking", "s0"}));
    // An estimated 0.3 in place of a reported cost. With the cap at 0.3 it uses up the room, but a
    // later total of the session would replace it.
    RecordLine standIn{stamp.at, stamp.day, stamp.month, "turn", "chat-1", "life-1",
                       folder,   {},        "s0",        {},     "brake",  0.3};
    standIn.standIn = true;
    ASSERT_TRUE(h.record->append(standIn));
    h.limits.dayUSD = 0.3;
    h.script = nullptr;
    h.host->setProbeWait(50ms);
    auto first = h.send("chat-1", spec(folder), "a");
    ASSERT_TRUE(first);
    // One cent is granted so that the resumed session can report a total.
    EXPECT_DOUBLE_EQ(*h.launched[0].spec.brake.maxCostUSD, 0.01);
    EXPECT_EQ(lastOf(h.lines(), "launch")->note, SessionHost::kSettlingNote);
    h.stop("chat-1");
    Harness::drain(*first);
    // The stopped turn brought no total, so the launch's note still stands and no second cent is
    // granted.
    auto second = h.send("chat-1", spec(folder), "b");
    ASSERT_TRUE(refusalOf(second));
    EXPECT_EQ(refusalOf(second)->kind(), Case::noRoom);
}

TEST(SessionHost, AnUnwritableRecordHoldsItsLinesInOrderUntilItCanBeWritten) {
    Harness h;
    auto folder = h.dir.folder("p");
    h.script = nullptr;
    auto turn = h.send("chat-1", spec(folder), "a");
    ASSERT_TRUE(turn);
    // Not by mode bits (tests may run as root): the record becomes a link, which is never followed.
    const std::string file = h.record->file();
    const std::string saved = file + ".saved";
    ASSERT_EQ(::rename(file.c_str(), saved.c_str()), 0);
    ASSERT_EQ(::symlink(saved.c_str(), file.c_str()), 0);
    // The turn ends with its line unwritten; the caller still gets the end, and the line waits in
    // the host.
    h.session(0)->answer("done", total(0.1));
    Harness::drain(*turn);

    auto refused = h.send("chat-1", spec(folder), "b");
    ASSERT_TRUE(refusalOf(refused));
    EXPECT_EQ(refusalOf(refused)->kind(), Case::recordBroken);
    EXPECT_NE(refusalOf(refused)->description().find("a turn's line is not written yet: cannot write"),
              std::string::npos);

    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::rename(saved.c_str(), file.c_str()), 0);
    h.session(0)->onSend = answering();
    auto healed = h.send("chat-1", spec(folder), "c");
    ASSERT_TRUE(healed);
    Harness::drain(*healed);
    // The waiting line goes in ahead of the new turn's. The refused send leaves no line.
    EXPECT_EQ(h.events(), (std::vector<std::string>{"launch", "start", "turn", "turn"}));
}

// The person's words fail to be kept at every byte of their line: each time the turn ends with
// why, nothing reaches the session, the file keeps what it held, and once the disk has room the
// next message and its answer are kept whole after the earlier ones.
TEST(SessionHost, AMessageThatCannotBeKeptIsRefusedWithWhyAtEveryPointOfItsLine) {
    struct Fault {
        int error;
        const char* sentence;
    } faults[] = {
        {ENOSPC, "Velmor could not save this message: the disk is full."},
        {EIO, "Velmor could not save this message: the disk reported an error."},
    };
    for (const auto& c : faults) {
        Harness h;
        auto folder = h.dir.folder("p");
        auto first = h.send("chat-1", spec(folder), "hello");
        ASSERT_TRUE(first);
        Harness::drain(*first);
        const std::string file = h.kept->fileOf(*TalkID::make("chat-1"));
        // Reads the raw file, so a piece of a line left behind shows up even where the parsed
        // entries would pass over it.
        auto bytes = [&] {
            std::ifstream in(file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string before = bytes();
        ASSERT_FALSE(before.empty());

        std::atomic<int> room{0};        // bytes the disk still takes
        std::atomic<bool> armed{false};  // until the person's line is through; the answer's is not failed
        // Takes one byte per call, which write() may do, so the store has to loop and the size it
        // asks for shrinks to 1 at the end of the line. With room for n bytes the call after the
        // nth fails. The hook runs on the host's thread, hence the atomics.
        h.kept->useCalls({.write = [&](int fd, const char* data, std::size_t size) -> ssize_t {
                              if (!armed) return ::write(fd, data, size);
                              if (room <= 0) {
                                  errno = c.error;
                                  return -1;
                              }
                              --room;
                              // From here on writes pass untouched, so that the agent's answer is
                              // not cut as well.
                              if (size == 1) armed = false;  // the line's last byte
                              return ::write(fd, data, 1);
                          },
                          .sync = nullptr});
        int points = 0;
        for (;; ++points) {
            // Round 0 fails on the first byte and round n after n bytes; the first accepted send
            // therefore has n equal to the line's length.
            room = points;
            armed = true;
            auto refused = h.send("chat-1", spec(folder), "second words");
            if (refused) {  // the disk took the whole line: every point before it is walked
                Harness::drain(*refused);
                break;
            }
            ASSERT_TRUE(refusalOf(refused)) << points;
            EXPECT_EQ(refusalOf(refused)->kind(), Case::notSaved) << points;
            EXPECT_EQ(refusalOf(refused)->description(), c.sentence) << points;
            // What got through before the failure has been cut off again, so the next round starts
            // from the same file.
            EXPECT_EQ(bytes(), before) << points;
            ASSERT_LT(points, 4096) << "the append never succeeded";
        }
        EXPECT_GT(points, 10);
        // Two texts after many sends: the refused ones stopped before the session.
        EXPECT_EQ(h.session(0)->turns, (std::vector<std::string>{"hello", "second words"}));
        h.kept->useCalls({});
        auto third = h.send("chat-1", spec(folder), "third");
        ASSERT_TRUE(third);
        Harness::drain(*third);
        std::vector<std::string> said;
        for (const auto& entry : h.keptLines("chat-1")) said.push_back(entry.who + ":" + entry.text);
        EXPECT_EQ(said, (std::vector<std::string>{"person:hello", "agent:ok", "person:second words",
                                                  "agent:ok", "person:third", "agent:ok"}));
    }
}

// The kept file cannot be opened, or its cut line cannot be taken back: the turn ends with why,
// nothing reaches the session, and once the disk is back the message is kept after the earlier ones.
TEST(SessionHost, AKeptFileThatCannotBeOpenedOrCutBackRefusesTheMessageWithWhy) {
    struct Fault {
        test::FileFault fault;
        const char* sentence;
    };
    // The first row names no error and relies on FileFault's default, which reads as a full disk.
    // The last lets nine bytes out and then fails to trim them, so a piece of the line may stay in
    // the file.
    const Fault cases[] = {
        {{.name = "open, disk full", .open = true}, "Velmor could not save this message: the disk is full."},
        {{.name = "open, denied", .open = true, .error = EACCES},
         "Velmor could not save this message: Velmor may not write to its chat folder."},
        {{.name = "open, read-only", .open = true, .error = EROFS},
         "Velmor could not save this message: the disk can only be read."},
        {{.name = "cut, trim fails", .writeRoom = 9, .trim = true, .error = EIO},
         "Velmor could not save this message: the disk reported an error."},
    };
    for (const Fault& c : cases) {
        SCOPED_TRACE(c.fault.name);
        Harness h;
        auto folder = h.dir.folder("p");
        auto first = h.send("chat-1", spec(folder), "hello");
        ASSERT_TRUE(first);
        Harness::drain(*first);

        h.kept->useCalls(c.fault.calls());
        auto refused = h.send("chat-1", spec(folder), "second words");
        ASSERT_TRUE(refusalOf(refused));
        EXPECT_EQ(refusalOf(refused)->kind(), Case::notSaved);
        EXPECT_EQ(refusalOf(refused)->description(), c.sentence);
        EXPECT_EQ(h.session(0)->turns, std::vector<std::string>{"hello"});

        h.kept->useCalls({});
        auto again = h.send("chat-1", spec(folder), "second words");
        ASSERT_TRUE(again);
        Harness::drain(*again);
        std::vector<std::string> said;
        for (const auto& entry : h.keptLines("chat-1")) said.push_back(entry.who + ":" + entry.text);
        // Shows that a piece left by the failed trim swallows neither the earlier entries nor the
        // one written after it.
        EXPECT_EQ(said,
                  (std::vector<std::string>{"person:hello", "agent:ok", "person:second words", "agent:ok"}));
    }
}

TEST(SessionHost, ARecordCutShortRefusesEverySendAfterward) {
    Harness h;
    auto folder = h.dir.folder("p");
    auto stamp = HostRecord::stamp(h.now);
    // Nine lines that cost nothing; the first send adds launch, start and turn, which makes 12.
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(h.record->append(RecordLine{stamp.at, stamp.day, stamp.month, "x"}));
    auto first = h.send("chat-1", spec(folder), "a");
    ASSERT_TRUE(first);
    Harness::drain(*first);
    auto second = h.send("chat-1", spec(folder), "b");
    ASSERT_TRUE(second);
    Harness::drain(*second);
    // Keep three lines only.
    std::string text = testing::slurp(h.record->file());
    std::size_t cut = 0;
    for (int i = 0; i < 3; ++i) cut = text.find('\n', cut) + 1;
    { std::ofstream(h.record->file(), std::ios::binary | std::ios::trunc) << text.substr(0, cut); }
    for (int i = 0; i < 2; ++i) {
        auto refused = h.send("chat-2", spec(h.dir.folder("q")), "b");
        ASSERT_TRUE(refusalOf(refused));
        // The 12 is what the second send read before adding its own turn line. Getting 3 again in
        // the second round shows that a refusal appends nothing here and does not reset the
        // expected count.
        EXPECT_EQ(refusalOf(refused)->why(), "the record has fewer lines than before (3 of 12)");
    }
}

TEST(SessionHost, SpendingAnotherWriterAddsBetweenSendsCountsAndARotatedRecordIsReadAfresh) {
    Harness h;
    auto folder = h.dir.folder("p");
    auto stamp = HostRecord::stamp(h.now);
    auto spending = [&](double cost) {
        RecordLine line{stamp.at, stamp.day, stamp.month, "turn", "chat-0", {},
                        {},       {},        "x",         {},     "done",   cost};
        return wire::encode(line.toJson()) + "\n";
    };
    h.limits.dayUSD = 5.0;
    auto first = h.send("chat-1", spec(folder), "a");
    ASSERT_TRUE(first);
    Harness::drain(*first);

    // Another writer, past this host's record object, appends a day's worth.
    { std::ofstream(h.record->file(), std::ios::binary | std::ios::app) << spending(5.0); }
    // The 5.0 went straight into the file, so the host has to read the lines added since its last
    // look to reach the cap.
    auto capped = h.send("chat-2", spec(h.dir.folder("q")), "b");
    ASSERT_TRUE(refusalOf(capped));
    EXPECT_EQ(refusalOf(capped)->kind(), Case::dayCap);

    // A longer record put in its place is neither broken nor continued from the old offset.
    const std::string rotated = h.dir / "rotated.jsonl";
    {
        std::ofstream out(rotated, std::ios::binary);
        // Forty times 0.01 is 0.40, well under the cap of 5.0. The file is longer than the old
        // one, so its size alone does not give the change away.
        for (int i = 0; i < 40; ++i) out << spending(0.01);
    }
    ::chmod(rotated.c_str(), 0600);
    ASSERT_EQ(::rename(rotated.c_str(), h.record->file().c_str()), 0);
    auto fresh = h.send("chat-2", spec(h.dir.folder("q")), "c");
    // The message is built only when the assertion fails, so failure() is not asked of an accepted
    // turn.
    ASSERT_TRUE(fresh) << describe(fresh.failure());
    Harness::drain(*fresh);
}

TEST(SessionHost, StopAllEndsEveryRunningTurnOnce) {
    Harness h;
    h.script = [](FakeSession& session, const Turn&) {
        session.stream->push(AgentEvent::Started{*session.id, std::nullopt});
    };
    std::vector<HostTurn> turns;
    for (int i = 0; i < 8; ++i) {
        // A folder each gives every conversation its own place; in a shared one the later ones
        // would be refused while the first still runs.
        auto turn = h.send("chat-" + std::to_string(i), spec(h.dir.folder("p" + std::to_string(i))), "go");
        ASSERT_TRUE(turn);
        turns.push_back(*turn);
    }
    // Half of the processes are gone before the stop reaches them.
    for (int i = 0; i < 8; i += 2) h.session(i)->die();
    // The four that died have an end made by the host; the four still running get theirs from
    // FakeSession::stop(). The host may be handling a death just as the stop arrives, and neither
    // order may add a second end.
    h.stopAll();
    for (auto& turn : turns) {
        auto events = Harness::drain(turn);
        ASSERT_TRUE(Harness::endOf(events));
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](auto& e) { return e.template is<AgentEvent::Ended>(); }),
                  1);
    }
    h.settle();
    auto events = h.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "turn"), 8);
    EXPECT_EQ(std::count(events.begin(), events.end(), "gone"), 8);
}

}  // namespace
}  // namespace velmor
