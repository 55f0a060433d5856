#include "Velmor/reminders/PendingNotices.h"

#include <gtest/gtest.h>

#include "Velmor/core/FakeClock.h"

namespace velmor {
namespace {

struct PendingNoticesRig {
    FakeClock clock;
    double wall = 1'800'000'000;
    bool server = true;
    unsigned nextId = 0;
    std::vector<std::pair<VelmorNotice, unsigned>> posts;
    std::vector<unsigned> closes;
    std::vector<std::string> arrivals, clicks;
    VelmorReminderPlan::Presentation answer{true, true};
    PendingNotices store{&clock, [this] { return wall + clock.now(); }, desktop()};

    PendingNoticesRig() {
        store.setArrived([this](const std::string& id, const std::string&) {
            arrivals.push_back(id);
            return answer;
        });
        store.setClicked([this](const std::string& id) { clicks.push_back(id); });
    }
    PendingNotices::Deps desktop() {
        PendingNotices::Deps d;
        d.present = [this] { return server; };
        d.post = [this](const VelmorNotice& n, unsigned replaces, std::function<void(unsigned)> done) {
            posts.push_back({n, replaces});
            done(server ? (replaces ? replaces : ++nextId) : 0);
        };
        d.close = [this](unsigned id) { closes.push_back(id); };
        return d;
    }
    VelmorNotice notice(const std::string& id, double in, const char* body = "b") {
        return {id, "T", body, wall + clock.now() + in, std::string("velmor-reminder.wav")};
    }
};

TEST(PendingNotices, DueNoticesAskThePresenterThenPost) {
    PendingNoticesRig rig;
    EXPECT_EQ(rig.store.access(), VelmorNoticeAccess::Granted);
    rig.store.add(rig.notice("a@1", 10, "old"));
    rig.store.add(rig.notice("a@1", 10, "new"));  // same id: replaced, fires once with the new words
    rig.store.add(rig.notice("b@1", 20));
    EXPECT_EQ(rig.store.pendingIDs(), (std::vector<std::string>{"a@1", "b@1"}));
    rig.clock.advance(10);
    ASSERT_EQ(rig.posts.size(), 1u);
    EXPECT_EQ(rig.posts[0].first.body, "new");
    EXPECT_EQ(rig.arrivals, (std::vector<std::string>{"a@1"}));
    ASSERT_EQ(rig.store.delivered().size(), 1u);

    rig.answer = {true, false};
    rig.clock.advance(10);
    ASSERT_EQ(rig.posts.size(), 2u);
    EXPECT_FALSE(rig.posts[1].first.sound) << "the presenter's answer silences it";

    // Clicks and closes reach only the notice they name.
    EXPECT_TRUE(rig.store.serverClicked(2));
    EXPECT_FALSE(rig.store.serverClicked(77));
    EXPECT_EQ(rig.clicks, (std::vector<std::string>{"b@1"}));
    rig.store.serverClosed(2);
    EXPECT_EQ(rig.store.delivered().size(), 1u);
    rig.store.removeDelivered({"a@1", "never"});
    EXPECT_EQ(rig.closes, (std::vector<unsigned>{1}));
    EXPECT_TRUE(rig.store.delivered().empty());
}

TEST(PendingNotices, NoBannerRemovedAndAbsentServer) {
    PendingNoticesRig rig;
    rig.answer = {false, false};
    rig.store.add(rig.notice("a@1", 1));
    rig.store.add(rig.notice("b@1", 2));
    rig.store.remove({"b@1"});
    rig.clock.advance(5);
    EXPECT_EQ(rig.arrivals, (std::vector<std::string>{"a@1"}));
    EXPECT_TRUE(rig.posts.empty());
    EXPECT_TRUE(rig.store.pendingIDs().empty());

    rig.server = false;
    EXPECT_EQ(rig.store.access(), VelmorNoticeAccess::Denied);
    rig.answer = {true, true};
    rig.store.add(rig.notice("c@1", 1));
    rig.clock.advance(1);
    EXPECT_TRUE(rig.store.delivered().empty()) << "a refused post is not delivered";
}

TEST(PendingNotices, WallClockJumpsAreCaughtByRearm) {
    PendingNoticesRig rig;
    rig.store.add(rig.notice("a@1", 3600));
    rig.wall += 3600;  // the machine slept an hour: the monotonic timer did not run
    rig.store.rearm();
    rig.clock.advance(0);
    EXPECT_EQ(rig.arrivals, (std::vector<std::string>{"a@1"}));
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// The notification server goes away and comes back while notices fall due: each is posted once
// it is back, exactly once, and asks the presenter only once.
TEST(PendingNotices, ANoticeDueWhileTheServerRestartsIsPostedOnceItIsBack) {
    PendingNoticesRig rig;
    rig.store.add(rig.notice("a@1", 1));
    rig.store.add(rig.notice("b@1", 3));
    rig.store.add(rig.notice("c@1", 20));
    rig.server = false;
    rig.clock.advance(5);  // a and b fall due with no server
    EXPECT_EQ(rig.arrivals, (std::vector<std::string>{"a@1", "b@1"}));
    EXPECT_TRUE(rig.store.delivered().empty());
    rig.clock.advance(10);  // still away: tried again, not dropped
    EXPECT_TRUE(rig.store.delivered().empty());
    rig.server = true;
    rig.clock.advance(3);
    rig.clock.advance(10);  // c falls due with the server back
    EXPECT_EQ(rig.store.delivered().size(), 3u);
    EXPECT_EQ(rig.arrivals, (std::vector<std::string>{"a@1", "b@1", "c@1"}));
    const auto posted = rig.posts.size();
    rig.clock.advance(60);
    EXPECT_EQ(rig.posts.size(), posted) << "nothing posted again once delivered";

    // Taken back while waiting for the server: never posted.
    rig.server = false;
    rig.store.add(rig.notice("d@1", 1));
    rig.clock.advance(2);
    rig.store.remove({"d@1"});
    rig.server = true;
    rig.clock.advance(10);
    EXPECT_EQ(rig.store.delivered().size(), 3u);

    // A server away for over an hour: the notice is given up, not retried for ever.
    rig.server = false;
    rig.store.add(rig.notice("e@1", 1));
    rig.clock.advance(3700);
    const auto tries = rig.posts.size();
    rig.clock.advance(60);
    EXPECT_EQ(rig.posts.size(), tries);
}

}  // namespace
}  // namespace velmor
