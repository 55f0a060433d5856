// A reminder timer's run while the application is closed (`Velmor --notify-reminder TOKEN`), over
// a fake notification server and the data folder of a made-up account.
#include "Velmor/reminders/ReminderTimers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/notices/FakeDesktopNotices.h"
#include "platform/places/Places.h"
#include "shared/files/PrivateFiles.h"
#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

// The rig's server, which outlives the run that made its handle.
class ServerHandle : public DesktopNotices {
public:
    // The run under test owns and destroys the DesktopNotices it is given. This one only forwards
    // to a server it does not own, so the posts can still be looked at after the run has ended.
    explicit ServerHandle(FakeDesktopNotices& server) : m_server(server) {}
    bool serverPresent() const override { return m_server.serverPresent(); }
    void post(const Post& p, Posted done) override { m_server.post(p, std::move(done)); }
    unsigned postNow(const Post& p, int timeoutMs) override { return m_server.postNow(p, timeoutMs); }
    void close(unsigned id) override { m_server.close(id); }
    void setOnClicked(Clicked c) override { m_server.setOnClicked(std::move(c)); }
    void setOnClosed(Closed c) override { m_server.setOnClosed(std::move(c)); }

private:
    FakeDesktopNotices& m_server;
};

// The order of the members matters: the places are built from the temporary root, the folder comes
// from the places, and the handover works in that folder.
struct NotifyRig {
    test::TempFolder root{"velmor-reminder-timers"};
    // The home and the XDG folders lie under the temporary root, so the run does not touch the
    // real account's data. The user id is the real one, as the files made here belong to it.
    Places places{PlacesEnvironment{.home = root / "home",
                                    .uid = ::getuid(),
                                    .xdgRuntimeDir = std::nullopt,
                                    .xdgDataHome = root / "data",
                                    .xdgStateHome = root / "state",
                                    .xdgConfigHome = root / "config",
                                    .xdgCacheHome = root / "cache"}};
    std::string folder = ReminderTimers::folderIn(places.appData());
    ReminderHandover handover{folder};
    FakeDesktopNotices server;
    int desktopsMade = 0;

    // The parent folder is made before the private one inside it. EXPECT is used because the
    // ASSERT macros cannot return from a constructor.
    NotifyRig() {
        EXPECT_TRUE(places.ensure(places.appData()).isOk());
        EXPECT_TRUE(ensurePrivateDir(places.appData(), folder).isOk());
    }
    // The factory counts its calls, which shows whether a run got as far as asking for a
    // notification server.
    int notify(const std::string& token) {
        return ReminderTimers::notify(
            token, places,
            [this] {
                ++desktopsMade;
                return std::make_unique<ServerHandle>(server);
            },
            1.8e9);
    }
};

TEST(ReminderTimers, ATimersRunPostsTheNoticeRecordsItAndRemovesItsFile) {
    // The status is 0 for a notice that was shown, 1 for one that could not be shown and 2 for a
    // token of the wrong form.
    struct Case {
        const char* name;
        bool written;  // the notice file is there
        bool server;   // a notification server answers
        const char* token;
        int status;
        bool shown;  // recorded as delivered, its file gone
    };
    const Case cases[] = {
        {"shown", true, true, "0123456789abcdef", 0, true},
        {"no server: the file stays for the next launch", true, false, "0123456789abcdef", 1, false},
        {"no file", false, true, "0123456789abcdef", 1, false},
        {"a token of another form", true, true, "../../etc/passwd", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotifyRig rig;
        rig.server.present = c.server;
        // The file is written under the good token even when the run gets another one, so the last
        // case can show that a refused token leaves it alone.
        if (c.written) {
            ASSERT_TRUE(
                rig.handover.writeNotice("0123456789abcdef", {"tea@1", "Tea", "Brew it", 1.8e9, std::nullopt})
                    .isOk());
        }
        EXPECT_EQ(rig.notify(c.token), c.status);
        // The notification server is reached only for a notice that is there.
        EXPECT_EQ(rig.desktopsMade, c.written && c.status != 2 ? 1 : 0);
        if (c.shown) {
            ASSERT_EQ(rig.server.posts.size(), 1u);
            EXPECT_EQ(rig.server.posts[0].title, "Tea");
            EXPECT_EQ(rig.server.posts[0].body, "Brew it");
        }
        EXPECT_EQ(rig.handover.deliveries(0).count("tea@1"), c.shown ? 1u : 0u);
        // The file goes only once its notice was shown. With no server it stays readable and no
        // delivery is recorded, so the notice is not lost.
        EXPECT_EQ(rig.handover.readNotice("0123456789abcdef").isOk(), c.written && !c.shown);
    }
}

}  // namespace
}  // namespace velmor
