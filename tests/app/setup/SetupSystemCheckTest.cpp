// The look at this system's tools and notification server runs off the main thread: asking
// returns at once, the answer lands later on the main thread, and asks made meanwhile fold into
// one more look.
#include "Velmor/setup/SetupSystemCheck.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// A look that waits until the test lets it go, as a slow bus or PATH would.
struct HeldLook {
    std::mutex lock;
    std::condition_variable cv;
    int released = 0;
    std::atomic<int> looks{0};
    SetupSystemCheck::Found answer;

    std::atomic<int> answered{0};

    SetupSystemCheck::Look look() {
        return [this] { return lookOnce(); };
    }
    // The worker keeps the look alive: a check gone before its look returns must not leave the
    // worker waking on a freed lock.
    static SetupSystemCheck::Look kept(const std::shared_ptr<HeldLook>& held) {
        return [held] { return held->lookOnce(); };
    }
    SetupSystemCheck::Found lookOnce() {
        std::unique_lock hold(lock);
        const int mine = looks++;
        cv.wait(hold, [&] { return released > mine; });
        ++answered;
        return answer;
    }
    void release() {
        std::lock_guard hold(lock);
        ++released;
        cv.notify_all();
    }
};

TEST(SetupSystemCheck, AskingNeverWaitsForTheLook) {
    HeldLook held;
    held.answer.missingTools = {"socat"};
    held.answer.noticeServer = false;
    SetupSystemCheck check(held.look());
    QSignalSpy changed(&check, &SetupSystemCheck::changed);

    check.ask();  // returns while the look is held
    EXPECT_TRUE(check.looking());
    EXPECT_FALSE(check.found());
    check.ask();
    check.ask();  // both fold into one more look
    held.release();
    VELMOR_WAIT_TRUE(check.found().has_value(), 30000);
    EXPECT_EQ(check.found()->missingTools, std::vector<std::string>{"socat"});
    EXPECT_EQ(check.found()->noticeServer, std::optional<bool>(false));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(check.looking()) << "the asks made meanwhile look again";

    // The same answer again changes nothing; a new one is told.
    held.release();
    VELMOR_WAIT_TRUE(!check.looking(), 30000);
    EXPECT_EQ(held.looks.load(), 2);
    EXPECT_EQ(changed.count(), 1);
    held.answer.missingTools.clear();
    check.ask();
    held.release();
    VELMOR_WAIT_EQ(changed.count(), 2, 30000);
    EXPECT_TRUE(check.found()->missingTools.empty());
}

TEST(SetupSystemCheck, AnAnswerAfterTheCheckWentIsDropped) {
    auto held = std::make_shared<HeldLook>();
    // The check lives in room of the test's own, so what lands after it went can be seen: the
    // room is marked once the check is gone and must keep its mark.
    alignas(SetupSystemCheck) unsigned char room[sizeof(SetupSystemCheck)];
    auto* check = new (room) SetupSystemCheck(HeldLook::kept(held));
    check->ask();
    VELMOR_WAIT_EQ(held->looks.load(), 1, 30000);
    check->~SetupSystemCheck();
    std::memset(room, 0xA5, sizeof room);
    held->release();
    VELMOR_WAIT_EQ(held->answered.load(), 1, 30000);
    // The worker has queued its answer to the main thread; the drain runs it there.
    QThreadPool::globalInstance()->waitForDone();
    test::drainEvents();
    EXPECT_TRUE(std::all_of(std::begin(room), std::end(room), [](unsigned char b) { return b == 0xA5; }))
        << "the answer landed on the gone check";
}

}  // namespace
}  // namespace velmor
