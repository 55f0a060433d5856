#include "Velmor/reminders/PendingNotices.h"

#include <gtest/gtest.h>

#include "Velmor/core/FakeClock.h"

namespace velmor {
namespace {

struct Rig {
    FakeClock clock;
    double wall = 1'800'000'000;
    bool server = true;
    unsigned nextId = 0;
    std::vector<std::pair<VelmorNotice, unsigned>> posts;
    std::vector<unsigned> closes;
    std::vector<std::string> arrivals, clicks;
    VelmorReminderPlan::Presentation answer{true, true};
    PendingNotices store{&clock, [this] { return wall + clock.now(); }, desktop()};

    Rig() {
        store.setArrived([this](const std::string& id, const std::string&) {
            arrivals.push_back(id);
            return answer;
        });
        store.setClicked([this](const std::string& id) { clicks.push_back(id); });
    }
    PendingNotices::Desktop desktop() {
        PendingNotices::Desktop d;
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
    Rig rig;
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
    rig.store.serverClicked(2);
    rig.store.serverClicked(77);
    EXPECT_EQ(rig.clicks, (std::vector<std::string>{"b@1"}));
    rig.store.serverClosed(2);
    EXPECT_EQ(rig.store.delivered().size(), 1u);
    rig.store.removeDelivered({"a@1", "never"});
    EXPECT_EQ(rig.closes, (std::vector<unsigned>{1}));
    EXPECT_TRUE(rig.store.delivered().empty());
}

TEST(PendingNotices, NoBannerRemovedAndAbsentServer) {
    Rig rig;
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
    Rig rig;
    rig.store.add(rig.notice("a@1", 3600));
    rig.wall += 3600;  // the machine slept an hour: the monotonic timer did not run
    rig.store.rearm();
    rig.clock.advance(0);
    EXPECT_EQ(rig.arrivals, (std::vector<std::string>{"a@1"}));
}

}  // namespace
}  // namespace velmor
