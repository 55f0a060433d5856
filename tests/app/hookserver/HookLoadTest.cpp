// A backlog of plain events, as a busy machine with hundreds of sessions sends: a card does not
// wait behind it, and what the main thread cannot take is folded away with a count in the log.
#include <unistd.h>

#include <thread>

#include "Velmor/core/AppLog.h"
#include "tests/app/hookserver/HookFixture.h"
#include "tests/support/WaitFor.h"

using namespace velmor;
using namespace velmor::test;
using Json = nlohmann::json;

namespace {

class HookLoadTest : public HookFixture {
protected:
    void SetUp() override {
        HookFixture::SetUp();
        // Enough readers that a busy machine's slow scheduling closes none of this thread's relays.
        options.maxReaders = 256;
        options.backlog = 512;
    }
    std::uint64_t seen() const {
        const VelmorHook::Stats& st = hook->stats();
        return st.accepted.load() + st.refusedBusy.load() + st.refusedCrowding.load();
    }
    // Sends from this (the main) thread and waits without running its event loop, so nothing is
    // taken until the test lets the loop run: all of it waits in the backlog together.
    void fireAndWaitRead(const std::vector<Json>& lines) {
        const std::uint64_t want = seen() + lines.size();
        for (const Json& m : lines) fire(m);
        while (seen() < want) std::this_thread::yield();
        hook->waitForReaders();
        ASSERT_EQ(hook->stats().refusedBusy.load(), 0u);
    }
};

}  // namespace

TEST_F(HookLoadTest, ARequestBehindABacklogReachesTheBoardBeforeIt) {
    options.gap = std::chrono::milliseconds(60000);  // a missing number would show as a stall
    startHook();
    std::vector<Json> others;
    for (int i = 0; i < 2000; ++i)
        others.push_back(msg("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/w/f"}}}},
                             "other" + std::to_string(i % 300)));
    fireAndWaitRead(others);
    fireAndWaitRead({msg("UserPromptSubmit", {{"prompt", "Clean the build"}}, "mine")});
    const int fd = request(permission("Bash", {{"command", "make clean"}}, "mine"));
    while (seen() < 2002) std::this_thread::yield();
    hook->waitForReaders();

    std::optional<std::uint64_t> recordedAtCard;
    std::optional<SessionStatus> mineAtCard;
    QObject::connect(board.get(), &VelmorBoard::approvalChanged, [&] {
        if (board->approval() && !recordedAtCard) {
            recordedAtCard = hook->stats().recorded.load();
            mineAtCard = s("mine").status;
        }
    });
    VELMOR_WAIT_TRUE(recordedAtCard.has_value(), 30000);
    // Only the session's own prompt went before its card; the 2,000 others come after.
    EXPECT_EQ(*recordedAtCard, 1u);
    EXPECT_EQ(board->approval()->tool, "Bash");
    EXPECT_EQ(*mineAtCard, SessionStatus::Waiting);
    EXPECT_TRUE(s("mine").activity.prompt.has_value());
    VELMOR_WAIT_TRUE(hook->stats().recorded.load() >= 2001, 30000);
    EXPECT_EQ(hook->stats().folded.load(), 0u);
    EXPECT_TRUE(board->approval().has_value());  // the others do not end it
    hook->decide(HookAnswer::Deny, board->approval()->id);
    EXPECT_FALSE(awaitClose(fd).data.empty());
}

TEST_F(HookLoadTest, AFloodIsFoldedToEachSessionsNewestStateWithOneLogLinePerPeriod) {
    OwnLog log;
    options.timers = &timers;
    options.gap = std::chrono::milliseconds(60000);
    startHook();
    constexpr int kSessions = 300, kRounds = 20;
    std::vector<Json> lines;
    for (int r = 0; r < kRounds; ++r)
        for (int i = 0; i < kSessions; ++i)
            lines.push_back(
                msg("UserPromptSubmit", {{"prompt", "round " + std::to_string(r)}}, "s" + std::to_string(i)));
    fireAndWaitRead(lines);
    const std::uint64_t total = kSessions * kRounds;
    VELMOR_WAIT_TRUE(hook->stats().recorded.load() + hook->stats().folded.load() == total, 30000);
    const std::uint64_t folded = hook->stats().folded.load();
    EXPECT_GT(folded, 0u);
    for (int i = 0; i < kSessions; ++i)
        ASSERT_EQ(s("s" + std::to_string(i)).activity.prompt, "round " + std::to_string(kRounds - 1)) << i;

    const std::string counted = "Hook: behind on events, " + std::to_string(folded) + " dropped in 30 s";
    // The log is written on a thread of its own, in order: a mark of the test's own shows that
    // everything before it is in the file.
    int marks = 0;
    auto logged = [&] {
        const std::string mark = "test mark " + std::to_string(++marks);
        appendAppLog(mark);
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.text().find(mark) != std::string::npos; }, 30000));
        return log.text();
    };
    drainEvents();
    EXPECT_EQ(logged().find("behind on events"), std::string::npos);  // at the period's end, not at once
    timers.advance(30);
    EXPECT_NE(logged().find(counted), std::string::npos);
    // Nothing dropped since: no line for the next periods.
    timers.advance(60);
    const std::string text = logged();
    EXPECT_EQ(text.find("behind on events"), text.rfind("behind on events"));
}
