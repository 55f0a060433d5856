// Quitting while a burst is still on its way to the main thread: what was read still reaches the
// session log, the views are not woken for it, and every relay that waits is let go.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/app/hookserver/HookFixture.h"
#include "tests/support/Eventually.h"

namespace velmor::test {
namespace {

TEST_F(HookFixture, QuitAppliesWhatWasReadWithoutWakingTheViewsAndLetsWaitingRelaysGo) {
    options.readDeadline = std::chrono::milliseconds(20000);  // only quit can end a silent read
    // On a loaded machine the whole burst can be waiting on readers at once; none may be turned away.
    options.maxReaders = 128;
    startHook();
    // One request waits on the card before the burst.
    int waiting = request(permission("Bash", {{"command", "make deploy"}}, "w"));
    VELMOR_WAIT_TRUE(board->approval().has_value(), 3000);

    // The burst is read but, with the event loop not running, never applied before the quit.
    constexpr int kSessions = 20;
    for (int i = 0; i < kSessions; ++i) {
        const std::string id = "burst" + std::to_string(i);
        fire(msg("SessionStart", {}, id));
        fire(msg("UserPromptSubmit", {{"prompt", "go"}}, id));
        fire(msg("Stop", {{"last_assistant_message", "Done."}}, id));
        fire(msg("SessionEnd", {}, id));
    }
    int late = request(permission("Bash", {{"command", "rm -rf build"}}, "w"));
    const std::uint64_t read = 1 + kSessions * 4 + 1;
    // Waits off the event loop, so nothing read is applied before the quit.
    auto acceptedAll = [&](std::uint64_t n) {
        return eventually([&] { return hook->stats().accepted.load() >= n; });
    };
    ASSERT_TRUE(acceptedAll(read)) << "accepted " << hook->stats().accepted.load() << ", turned away "
                                   << hook->stats().refusedBusy.load();
    hook->waitForReaders();
    int silent = dial(options.socketPath);  // a relay that never sends its line
    ASSERT_TRUE(acceptedAll(read + 1));
    EXPECT_EQ(hook->stats().recorded.load(), 0u);

    int sessionSignals = 0, heardSignals = 0;
    QObject::connect(board.get(), &VelmorBoard::sessionsChanged, [&] { ++sessionSignals; });
    QObject::connect(board.get(), &VelmorBoard::heardChanged, [&] { ++heardSignals; });
    QElapsedTimer timer;
    timer.start();
    hook->quit();
    EXPECT_LT(timer.elapsed(), 2000);

    // Every session's finished turn and its end reached the log, in order, and nobody was woken.
    EXPECT_EQ(hook->stats().recorded.load(), std::uint64_t(kSessions * 4));
    const std::vector<Json> lines = logLines();
    ASSERT_EQ(lines.size(), std::size_t(kSessions * 2));
    EXPECT_EQ(sessionSignals, 0);
    EXPECT_EQ(heardSignals, 0);
    EXPECT_FALSE(board->signalsBlocked());
    EXPECT_EQ(board->sessions().count("burst0"), 1u);
    EXPECT_TRUE(board->sessions().at("burst0").ended);

    // The request on the card, the one never applied and the silent relay are all let go without a
    // reply, so Claude Code asks in its terminal; the socket file is gone.
    for (int fd : {waiting, late, silent}) {
        Received r = awaitClose(fd, 1000);
        EXPECT_TRUE(r.closed);
        EXPECT_TRUE(r.data.empty());
    }
    struct stat st {};
    EXPECT_NE(::lstat(options.socketPath.c_str(), &st), 0);
}

}  // namespace
}  // namespace velmor::test
