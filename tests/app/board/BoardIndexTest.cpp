// The board keeps its sweep deadlines, its work order and its working count up to date as sessions
// change, instead of walking every session. Over random event sequences, everything it answers
// must equal what a full walk of its sessions gives.
#include <algorithm>
#include <random>

#include "tests/app/board/BoardFixture.h"

namespace velmor::test {
namespace {

using namespace std::chrono;
using St = SessionStatus;

// The sweep as a walk over every session: what the board's sweep must leave behind.
std::map<std::string, BoardSession> walkedSweep(const std::map<std::string, BoardSession>& sessions,
                                                BoardTime t, std::optional<BoardTime>& next) {
    std::map<std::string, BoardSession> kept;
    next.reset();
    auto earlier = [&](BoardTime x) {
        if (!next || x < *next) next = x;
    };
    for (const auto& [id, s0] : sessions) {
        BoardTime drop = s0.updated + (s0.ended ? seconds(1800) : seconds(86400));
        if (t >= drop) continue;
        earlier(drop);
        BoardSession s = s0;
        if (s.status == St::Working && !s.ended) {
            bool open =
                !s.activity.steps.empty() && !s.activity.steps.back().done && !s.activity.steps.back().failed;
            BoardTime idle = s.updated + (open ? seconds(7200) : seconds(900));
            if (t >= idle)
                s.status = St::Idle;
            else
                earlier(idle);
        }
        kept.emplace(id, std::move(s));
    }
    return kept;
}

std::vector<BoardSession> walkedOrder(const std::map<std::string, BoardSession>& sessions) {
    std::vector<BoardSession> out;
    for (const auto& [id, s] : sessions) out.push_back(s);
    std::stable_sort(out.begin(), out.end(), [](const BoardSession& a, const BoardSession& b) {
        return a.lastWork.value_or(a.updated) > b.lastWork.value_or(b.updated);
    });
    return out;
}

class BoardIndexTest : public BoardFixture {
protected:
    void expectMatchesWalk(const std::string& step) {
        const auto& sessions = board->sessions();
        const std::vector<BoardSession> order = walkedOrder(sessions);
        ASSERT_EQ(board->ordered(), order) << step;
        std::vector<BoardSession> live;
        for (const BoardSession& s : order)
            if (!s.ended && live.size() < 3) live.push_back(s);
        ASSERT_EQ(board->newestLive(3), live) << step;
        bool working = std::any_of(sessions.begin(), sessions.end(), [](const auto& kv) {
            return kv.second.status == St::Working && !kv.second.ended;
        });
        ASSERT_EQ(board->working(), working) << step;
    }
};

TEST_F(BoardIndexTest, RandomEventSequencesAnswerAsAFullWalk) {
    const std::vector<std::string> ids = {"a", "b", "c", "d", "e", "f"};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        makeBoard({});
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        double clock = 0;
        for (int i = 0; i < 300; ++i) {
            // Mostly small steps, now and then one past the idle, open-step or drop times.
            const int jump = pick(20);
            clock += jump < 14   ? pick(30)
                     : jump < 17 ? 850 + pick(200)
                     : jump < 19 ? 1700 + pick(6000)
                                 : 80000 + pick(10000);
            now = at(clock);
            const std::string id = ids[std::size_t(pick(int(ids.size())))];
            const std::string step = "seed " + std::to_string(seed) + " step " + std::to_string(i);
            const int what = pick(13);
            Json extra = Json::object();
            if (pick(5) == 0) extra["agent_id"] = "sub";
            switch (what) {
                case 0:
                    rec("SessionStart", extra, id);
                    break;
                case 1:
                    extra["prompt"] = "do it";
                    rec("UserPromptSubmit", extra, id);
                    break;
                case 2:
                    extra["tool_name"] = "Bash";
                    extra["tool_input"] = {{"command", "make"}};
                    rec("PreToolUse", extra, id);
                    break;
                case 3:
                    extra["tool_name"] = "Bash";
                    extra["tool_response"] = {{"stdout", "ok"}};
                    rec("PostToolUse", extra, id);
                    break;
                case 4:
                    extra["tool_name"] = "Read";
                    rec("PostToolUseFailure", extra, id);
                    break;
                case 5:
                    extra["last_assistant_message"] = "All done.";
                    rec("Stop", extra, id);
                    break;
                case 6:
                    rec("StopFailure", extra, id);
                    break;
                case 7:
                    rec("SessionEnd", extra, id);
                    break;
                case 8:
                    extra["notification_type"] = "idle_prompt";
                    rec("Notification", extra, id);
                    break;
                case 9: {
                    const HookEvent payload = ev("PermissionRequest", {}, id);
                    board->waiting(true, id, pick(2) ? &payload : nullptr);
                    break;
                }
                case 10:
                    board->waiting(false, id, nullptr);
                    break;
                default: {
                    // A sweep at a moment of its own, as the timer would run it.
                    std::optional<BoardTime> next;
                    auto expected = walkedSweep(board->sessions(), now, next);
                    board->sweep(now);
                    ASSERT_EQ(board->sessions(), expected) << step;
                    ASSERT_EQ(board->pendingSweepDelay().has_value(), next.has_value()) << step;
                    break;
                }
            }
            expectMatchesWalk(step);
        }
    }
}

TEST_F(BoardIndexTest, PendingSweepFiresOnTheEarliestDeadlineAndKeepsItsTimerMeanwhile) {
    rec("UserPromptSubmit", {{"prompt", "a"}}, "a");
    const std::size_t armed = timers.pending();
    // Later sessions have later deadlines: the one pending sweep stays as it is.
    for (int i = 1; i <= 50; ++i) {
        now = at(i);
        rec("UserPromptSubmit", {{"prompt", "b"}}, "s" + std::to_string(i));
    }
    EXPECT_EQ(timers.pending(), armed);
    EXPECT_EQ(board->pendingSweepDelay(), milliseconds(seconds(900 - 50)));
    // It fires at the first deadline and aims at the next.
    now = at(900);
    timers.advance(900);
    EXPECT_EQ(s("a").status, St::Idle);
    EXPECT_EQ(s("s1").status, St::Working);
    EXPECT_EQ(board->pendingSweepDelay(), milliseconds(seconds(1)));
    // A timer that fires early finds nothing due and is armed again, not lost.
    now = at(900.5);
    timers.advance(1);
    EXPECT_EQ(s("s1").status, St::Working);
    EXPECT_TRUE(board->pendingSweepDelay());
    now = at(901);
    timers.advance(1);
    EXPECT_EQ(s("s1").status, St::Idle);
}

}  // namespace
}  // namespace velmor::test
