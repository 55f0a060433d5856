// The reminder block of the settings page, over a real presenter and settings file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>

#include "Velmor/core/FakeClock.h"
#include "Velmor/reminders/ReminderRecords.h"
#include "Velmor/reminders/VelmorReminderMoment.h"
#include "Velmor/remindersview/VelmorReminderSettings.h"
#include "Velmor/ui/VelmorInkChoice.h"
#include "Velmor/ui/VelmorInkChoiceButton.h"

namespace velmor {
namespace {

// Unlike a running clock, the date here stays at 1.8e9 however far the fake clock moves.
// Registrations are counted from the presenter's log, so the count depends on the wording of its
// lines.
struct ReminderSettingsViewRig {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("s.ini"), QSettings::IniFormat};
    ReminderRecords records{&settings};
    FakeClock clock;
    std::unique_ptr<icu::TimeZone> zone{icu::TimeZone::createTimeZone("Etc/UTC")};
    int registrations = 0;
    std::unique_ptr<VelmorReminderMoment> moment;

    ReminderSettingsViewRig() {
        VelmorReminderMoment::Deps c;
        c.now = [] { return 1.8e9; };
        c.log = [this](const std::string& line) {
            // Searching backwards from position 0 can match only at the start, so a line with the
            // word further in is not counted.
            if (line.rfind("registered", 0) == 0) ++registrations;
        };
        moment = std::make_unique<VelmorReminderMoment>(
            &clock, &records, [this] { return std::unique_ptr<icu::TimeZone>(zone->clone()); }, c);
    }
};

// A notice center that grants access and keeps nothing: whatever is added is dropped, and pending
// and delivered lists are always empty. The presenter therefore finds no leftovers from an earlier
// registration.
class RecordingCenter : public VelmorNoticeCenter {
public:
    VelmorNoticeAccess access() override { return VelmorNoticeAccess::Granted; }
    std::vector<std::string> pendingIDs() override { return {}; }
    std::vector<VelmorDeliveredNotice> delivered() override { return {}; }
    void add(const VelmorNotice&) override {}
    void remove(const std::vector<std::string>&) override {}
    void removeDelivered(const std::vector<std::string>&) override {}
    std::vector<VelmorNotice> pending() const override { return {}; }
};

// Turns the marked button into its seconds by position, so the view must offer at most these four
// choices in this order. With the second button marked it returns 20.
int chosenSeconds(const VelmorReminderSettings& view) {
    int chosen = -1, count = 0;
    const int values[] = {10, 20, 30, 60};
    for (std::size_t i = 0; i < view.seconds()->buttons().size(); ++i) {
        if (view.seconds()->buttons()[i]->chosen()) {
            chosen = values[i];
            ++count;
        }
    }
    // Zero means no button is marked and -1 means several are, so a double mark can't pass for a
    // valid choice.
    return count == 1 ? chosen : (count == 0 ? 0 : -1);
}

// The first row stores nothing and so pins the defaults: on, with sound, 20 seconds. The last
// stores a number that has no button.
TEST(ReminderSettingsView, ShowsStoredValuesAndWritesNothingWhenMade) {
    struct Case {
        const char* what;
        std::function<void(QSettings&)> store;
        bool on, sound;
        int chosen;  // 0: none marked
    } cases[] = {
        {"nothing stored", [](QSettings&) {}, true, true, 20},
        {"off, quiet, 60",
         [](QSettings& s) {
             s.setValue("velmorRemindersOn", false);
             s.setValue("velmorReminderSound", false);
             s.setValue("velmorReminderSeconds", 60);
         },
         false, false, 60},
        {"45 s is no choice", [](QSettings& s) { s.setValue("velmorReminderSeconds", 45); }, true, true, 0},
    };
    for (const auto& c : cases) {
        ReminderSettingsViewRig rig;
        c.store(rig.settings);
        // Only the keys are compared. In the first row there are none, so a default written while
        // the view is built would show up as a new key.
        const auto before = rig.settings.allKeys();
        VelmorReminderSettings view(&rig.records, rig.moment.get());
        EXPECT_EQ(view.onSwitch()->isChecked(), c.on) << c.what;
        EXPECT_EQ(view.soundSwitch()->isChecked(), c.sound) << c.what;
        EXPECT_EQ(chosenSeconds(view), c.chosen) << c.what;
        EXPECT_EQ(rig.settings.allKeys(), before) << c.what << ": building the view wrote something";
        // The unlisted 45 stays in force in the records even though no button is marked; the view
        // does not round it to a neighbour.
        if (c.chosen == 0) {
            EXPECT_EQ(rig.records.cardSeconds(), 45);
        }
    }
}

TEST(ReminderSettingsView, ChangesAreStoredAndRebuildTheNotices) {
    ReminderSettingsViewRig rig;
    RecordingCenter center;
    rig.moment->setCenter(&center);
    VelmorReminderSettings view(&rig.records, rig.moment.get());
    view.onSwitch()->click();
    // Advancing by zero moves no time but gives work due at once on the fake clock its turn before
    // the results are read.
    rig.clock.advance(0);
    EXPECT_FALSE(rig.records.enabled());
    EXPECT_EQ(rig.registrations, 1);
    view.onSwitch()->click();
    view.soundSwitch()->click();
    rig.clock.advance(0);
    EXPECT_TRUE(rig.records.enabled());
    EXPECT_FALSE(rig.records.soundOn());
    // The two clicks above share one advance and still add two registrations, 1 + 2 = 3, so
    // changes made close together are not merged into one.
    EXPECT_EQ(rig.registrations, 3);
    // Index 3 is the last choice, 60 seconds, which must reach both the records and the marked
    // button.
    view.seconds()->buttons()[3]->click();
    EXPECT_EQ(rig.records.cardSeconds(), 60);
    EXPECT_EQ(chosenSeconds(view), 60);
}

}  // namespace
}  // namespace velmor
