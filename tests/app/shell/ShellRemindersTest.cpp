// The reminder wiring against a fake notification server and fake timers: what reaches the desktop
// while the application runs, and what goes to a timer at quit. The neighbours are the real models,
// none of them started: nothing here draws, so the models' own QCoreApplication is enough.
#include "Velmor/shell/ShellReminders.h"

#include <gtest/gtest.h>
#include <QSettings>
#include <chrono>
#include <filesystem>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/character/VelmorStage.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/reminders/PendingNotices.h"
#include "Velmor/reminders/ReminderHandover.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/summary/VelmorTimeline.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/notices/FakeDesktopNotices.h"
#include "platform/usertimers/FakeUserTimers.h"
#include "tests/app/schedule/ScheduleWorld.h"
#include "tests/support/DirectConfigFile.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// Seconds since the epoch on the real clock. The rig starts its world from the same scale, so due
// times made with this function can be compared with the world's clock.
double wallNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Motion is never reduced and the change callback is dropped, as the setting cannot change during
// a test.
class SteadyMotion : public ReduceMotion {
public:
    bool on() const override { return false; }
    void setChanged(std::function<void()>) override {}
};

// Fixed, quiet answers for the stage. The clock is kept as a pointer, so it must outlive the stage
// built from these.
VelmorStage::Deps stageDeps(Clock* clock) {
    VelmorStage::Deps d;
    d.clock = clock;
    d.hour = [] { return 10; };
    d.untilHour = [](int) { return 3600.0; };
    d.needsCount = [] { return 0; };
    d.finishedShown = [] { return false; };
    d.notchWorking = [] { return false; };
    d.fullScreenNow = [] { return false; };
    // Answers before returning, with an empty result, so the stage is not left waiting.
    d.soon = [](std::function<void(const VelmorStage::Soon&)> answer) { answer({}); };
    d.morningLine = [] {};
    d.log = [](const std::string&) {};
    return d;
}

// Builds ShellReminders with its neighbours. The members are made in the order they are declared,
// and later ones take references to earlier ones, so the order matters: world before what uses its
// settings, config before places. The reminders come last and are therefore destroyed first, while
// everything they refer to is still alive.
struct RemindersRig {
    RemindersRig() {
        // The fakes are owned by ShellReminders once moved in. The plain pointers are kept to look
        // into them, and are valid only as long as the reminders exist.
        auto ownNotices = std::make_unique<FakeDesktopNotices>();
        auto ownTimers = std::make_unique<FakeUserTimers>();
        desktop = ownNotices.get();
        timers = ownTimers.get();
        // Must come before the Deps below, which dereference the world's scheduler.
        world.launch();
        reminders = std::make_unique<ShellReminders>(
            ShellReminders::Deps{.settings = world.settings,
                                 .clock = world.clock,
                                 .scheduler = *world.scheduler,
                                 .runner = runner,
                                 .appData = data.path(),
                                 .board = board,
                                 .island = island,
                                 .timeline = timeline,
                                 .config = config,
                                 .reduceMotion = motion,
                                 .stage = stage,
                                 // The floating character is not on screen: cards go to the desktop.
                                 .bubbleShows = [] { return false; },
                                 .notices = std::move(ownNotices),
                                 .timers = std::move(ownTimers),
                                 .microphoneInUse = [] { return false; },
                                 .openPage = [this](const std::string& page) { opened.push_back(page); }});
    }
    // Runs are recorded, never started.
    VelmorRunner::Deps runnerDeps() {
        VelmorRunner::Deps d;
        d.files = &runnerFiles;
        d.log = [](const std::string&) {};
        // Keeps the arguments and calls neither callback, so a run is seen to be asked for but
        // does not finish.
        d.launch = [this](const std::string&, const VelmorRunner::Words& args, std::optional<std::string>,
                          RunnerLineCallback, RunnerDoneCallback,
                          std::shared_ptr<VelmorRunHandle>) { runs.push_back(args); };
        return d;
    }
    // The notice files a timer would read, by token.
    std::vector<std::string> noticeFiles() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(data / "reminders")) {
            const std::string name = entry.path().filename().string();
            // The delivery log lies in the same folder but is no notice, so it is left out of the
            // count.
            if (name != "reminder-deliveries.jsonl") out.push_back(name);
        }
        return out;
    }

    test::TempFolder data;
    test::ScheduleWorld world{wallNow()};
    VelmorRunnerFiles runnerFiles{VelmorRunnerFiles::Locations{}};
    std::vector<VelmorRunner::Words> runs;
    VelmorRunner runner{runnerDeps()};
    VelmorBoard board;
    VelmorIsland island{&world.settings};
    VelmorTimeline timeline{data.path()};
    DirectConfigFile configFiles;
    VelmorFolder folder{&world.settings, data / "support", data / "home", PanelRun{}};
    // No grants: the care items read config.json alone.
    VelmorConfig config{&folder, &configFiles, nullptr};
    VelmorPlaces places{&folder, &world.settings, &configFiles, config, data / "home", nullptr, PanelRun{}};
    SteadyMotion motion;
    VelmorStage stage{stageDeps(&world.clock)};
    FakeDesktopNotices* desktop = nullptr;
    FakeUserTimers* timers = nullptr;
    std::vector<std::string> opened;
    std::unique_ptr<ShellReminders> reminders;
};

TEST(ShellReminders, StartStopsTheLastRunsTimers) {
    RemindersRig rig;
    rig.reminders->start();
    // Timers handed over at the last quit are stopped at start, once: from here on the running
    // application delivers, and a timer left over could show the same reminder again.
    EXPECT_EQ(rig.timers->leftoverStops, 1);
}

TEST(ShellReminders, EndingLeavesTheSchedulerNothingToHandRemindersTo) {
    RemindersRig rig;
    rig.reminders->start();
    ASSERT_TRUE(rig.world.scheduler->onRemind);
    // The scheduler outlives the reminders, so its callback has to be cleared when they end, or it
    // would call into a destroyed object. The fakes are gone after this line too.
    rig.reminders.reset();
    EXPECT_FALSE(rig.world.scheduler->onRemind);
}

TEST(ShellReminders, ADueNoticeReachesTheDesktopAndItsClosingIsHeard) {
    RemindersRig rig;
    // Due one second ahead of the real clock. The world started from a slightly earlier reading
    // and is moved on by two seconds, which takes it past the due time.
    rig.reminders->notices()->add(
        {"water@2026-03-01T08:30:05Z", "Water", "Drink", wallNow() + 1, std::nullopt});
    rig.world.advance(2);
    // The post arrives through the event loop, so it is waited for.
    VELMOR_WAIT_EQ(rig.desktop->posts.size(), 1u, 5000);
    EXPECT_EQ(rig.desktop->posts[0].title, "Water");
    EXPECT_EQ(rig.desktop->posts[0].body, "Drink");
    ASSERT_EQ(rig.reminders->notices()->delivered().size(), 1u);
    // Closing is reported by the desktop's own id. It has to be matched to the delivered notice,
    // which is then forgotten.
    rig.desktop->dismiss(rig.desktop->lastId);
    EXPECT_TRUE(rig.reminders->notices()->delivered().empty());
}

// The desktop only takes a clicked notice away, so Velmor opens the page the reminder is on.
TEST(ShellReminders, AClickedNoticeOpensTodayAndAStrangersClickOpensNothing) {
    RemindersRig rig;
    rig.reminders->notices()->add({"tea@2026-03-01T08:30:05Z", "Tea", "Brew", wallNow() + 1, std::nullopt});
    rig.world.advance(2);
    VELMOR_WAIT_EQ(rig.desktop->posts.size(), 1u, 5000);
    // An id that no notice of ours was given: clicks meant for other programs' notices may be
    // heard as well and must be ignored.
    rig.desktop->click(rig.desktop->lastId + 40);
    EXPECT_TRUE(rig.opened.empty());
    rig.desktop->click(rig.desktop->lastId);
    EXPECT_EQ(rig.opened, (std::vector<std::string>{"today"}));
}

TEST(ShellReminders, QuitHandsPendingNoticesToTimersByTokenAlone) {
    struct Case {
        const char* name;
        bool manager;
        std::optional<QString> refusal;
        std::size_t asked;
        std::size_t filesLeft;
    };
    // With a timer manager, the notice is written to a file and a timer is asked for. If the timer
    // is refused, nobody would read the file, so it is removed. Without a manager, nothing is
    // asked and no file stays.
    for (const Case& c :
         {Case{"made", true, std::nullopt, 1, 1}, Case{"refused: its file goes", true, QString("no"), 1, 0},
          Case{"no manager: nothing asked", false, std::nullopt, 0, 0}}) {
        SCOPED_TRACE(c.name);
        RemindersRig rig;
        rig.timers->present = c.manager;
        rig.timers->refusal = c.refusal;
        // An hour ahead, so the notice is still pending when giveBack() runs and has to be handed
        // over instead of shown.
        rig.reminders->notices()->add({"dentist@1", "Dentist", "Call", wallNow() + 3600, std::nullopt});
        rig.reminders->giveBack();
        ASSERT_EQ(rig.timers->asked.size(), c.asked);
        EXPECT_EQ(rig.noticeFiles().size(), c.filesLeft);
        if (c.asked == 0) continue;
        const UserTimers::Timer& timer = rig.timers->asked[0];
        // The command line holds just the flag and the token. The reminder's words stay in the
        // file, since other programs can often read a command line.
        ASSERT_EQ(timer.arguments.size(), 2);
        EXPECT_EQ(timer.arguments[0], "--notify-reminder");
        EXPECT_TRUE(UserTimers::validToken(timer.arguments[1]));
        if (c.filesLeft == 0) continue;
        const ReminderHandover handover(rig.data / "reminders");
        // Reads the file back by the token from the timer's arguments, which proves that the two
        // belong together and the words survive the quit.
        const auto notice = handover.readNotice(timer.arguments[1].toStdString());
        ASSERT_TRUE(notice.isOk());
        EXPECT_EQ(notice->body, "Call");
    }
}

}  // namespace
}  // namespace velmor
