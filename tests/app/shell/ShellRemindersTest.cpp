// The reminder wiring against a fake notification server and fake timers: what reaches the desktop
// while the application runs, and what goes to a timer at quit.
#include "Velmor/shell/ShellReminders.h"

#include <gtest/gtest.h>
#include <QSettings>
#include <chrono>
#include <filesystem>

#include "Velmor/reminders/PendingNotices.h"
#include "Velmor/reminders/ReminderHandover.h"
#include "platform/notices/FakeDesktopNotices.h"
#include "platform/usertimers/FakeUserTimers.h"
#include "tests/app/schedule/ScheduleWorld.h"
#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

double wallNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

struct RemindersRig {
    RemindersRig() {
        auto ownNotices = std::make_unique<FakeDesktopNotices>();
        auto ownTimers = std::make_unique<FakeUserTimers>();
        desktop = ownNotices.get();
        timers = ownTimers.get();
        world.launch();
        reminders = std::make_unique<ShellReminders>(
            &world.settings, &world.clock, world.scheduler.get(), nullptr, data.path(),
            ShellReminders::Desktop{.notices = std::move(ownNotices), .timers = std::move(ownTimers)});
    }
    // The notice files a timer would read, by token.
    std::vector<std::string> noticeFiles() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(data / "reminders")) {
            const std::string name = entry.path().filename().string();
            if (name != "reminder-deliveries.jsonl") out.push_back(name);
        }
        return out;
    }

    test::TempFolder data;
    test::ScheduleWorld world{wallNow()};
    FakeDesktopNotices* desktop = nullptr;
    FakeUserTimers* timers = nullptr;
    std::unique_ptr<ShellReminders> reminders;
};

TEST(ShellReminders, StartStopsTheLastRunsTimers) {
    RemindersRig rig;
    rig.reminders->start();
    EXPECT_EQ(rig.timers->leftoverStops, 1);
}

TEST(ShellReminders, ADueNoticeReachesTheDesktopAndItsClosingIsHeard) {
    RemindersRig rig;
    rig.reminders->notices()->add(
        {"water@2026-03-01T08:30:05Z", "Water", "Drink", wallNow() + 1, std::nullopt});
    rig.world.advance(2);
    ASSERT_EQ(rig.desktop->posts.size(), 1u);
    EXPECT_EQ(rig.desktop->posts[0].title, "Water");
    EXPECT_EQ(rig.desktop->posts[0].body, "Drink");
    ASSERT_EQ(rig.reminders->notices()->delivered().size(), 1u);
    rig.desktop->dismiss(rig.desktop->lastId);
    EXPECT_TRUE(rig.reminders->notices()->delivered().empty());
}

TEST(ShellReminders, QuitHandsPendingNoticesToTimersByTokenAlone) {
    struct Case {
        const char* name;
        bool manager;
        std::optional<QString> refusal;
        std::size_t asked;
        std::size_t filesLeft;
    };
    for (const Case& c :
         {Case{"made", true, std::nullopt, 1, 1}, Case{"refused: its file goes", true, QString("no"), 1, 0},
          Case{"no manager: nothing asked", false, std::nullopt, 0, 0}}) {
        SCOPED_TRACE(c.name);
        RemindersRig rig;
        rig.timers->present = c.manager;
        rig.timers->refusal = c.refusal;
        rig.reminders->notices()->add({"dentist@1", "Dentist", "Call", wallNow() + 3600, std::nullopt});
        rig.reminders->giveBack();
        ASSERT_EQ(rig.timers->asked.size(), c.asked);
        EXPECT_EQ(rig.noticeFiles().size(), c.filesLeft);
        if (c.asked == 0) continue;
        const UserTimers::Timer& timer = rig.timers->asked[0];
        ASSERT_EQ(timer.arguments.size(), 2);
        EXPECT_EQ(timer.arguments[0], "--notify-reminder");
        EXPECT_TRUE(UserTimers::validToken(timer.arguments[1]));
        if (c.filesLeft == 0) continue;
        const ReminderHandover handover(rig.data / "reminders");
        const auto notice = handover.readNotice(timer.arguments[1].toStdString());
        ASSERT_TRUE(notice.isOk());
        EXPECT_EQ(notice->body, "Call");
    }
}

}  // namespace
}  // namespace velmor
