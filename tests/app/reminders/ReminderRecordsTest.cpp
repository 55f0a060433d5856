/*
 * Checks how reminder settings and bookkeeping survive a relaunch, wrong types and a failing disk,
 * and how reminder ids and postponed reminders turn into text and back. The settings tests write
 * through one ReminderRecords, have Store sync and reopen the INI file, and read through a second
 * one built on the new QSettings. The id and postponement tests need no file and pass their times
 * in, so their results do not depend on the clock.
 */
#include "Velmor/reminders/ReminderRecords.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariantMap>

#include "Velmor/core/SettingsKeys.h"
#include "Velmor/reminders/ReminderLater.h"
#include "Velmor/reminders/VelmorReminderCard.h"
#include "Velmor/schedule/VelmorSchedule.h"
#include "tests/app/RenameFault.h"
#include "tests/support/FileSizeLimit.h"

namespace velmor {
namespace {

// The members are initialised in this order: the path needs the folder, and the settings need the
// path.
struct Store {
    QTemporaryDir dir;
    QString file = dir.filePath("settings.ini");
    std::unique_ptr<QSettings> settings = open();

    std::unique_ptr<QSettings> open() { return std::make_unique<QSettings>(file, QSettings::IniFormat); }
    // Written to disk and read back, as the next launch sees it.
    void reopen() {
        // The sync puts pending changes on disk before the new object is made. The assignment then
        // destroys the old QSettings, so a ReminderRecords built on the earlier pointer must not
        // be used again; the tests build a new one.
        settings->sync();
        settings = open();
    }
};

TEST(ReminderRecords, DefaultsAndWrongTypes) {
    Store store;
    ReminderRecords records(store.settings.get());
    EXPECT_TRUE(records.enabled());
    EXPECT_TRUE(records.soundOn());
    EXPECT_EQ(records.cardSeconds(), 20);
    EXPECT_TRUE(records.shownIDs().empty());
    EXPECT_TRUE(records.handedIDs().empty());

    // Each key gets a value of the wrong type. After the reopen the INI format gives the 0 back as
    // text, and the sound still counts as on, so a value that does not fit reads as the default.
    store.settings->setValue(defaults::kRemindersOn, "yes");
    store.settings->setValue(defaults::kReminderSound, 0);
    store.settings->setValue(defaults::kReminderSeconds, "soon");
    store.settings->setValue(defaults::kReminderShown, QVariantMap{{"a@x", "not a number"}});
    store.settings->setValue(defaults::kReminderLaters, "text, not data");
    store.reopen();
    ReminderRecords reread(store.settings.get());
    EXPECT_TRUE(reread.enabled());
    EXPECT_TRUE(reread.soundOn());
    EXPECT_EQ(reread.cardSeconds(), 20);
    EXPECT_TRUE(reread.shownIDs().empty());
    EXPECT_EQ(reread.latersData(), "");
}

TEST(ReminderRecords, ValuesSurviveARelaunch) {
    Store store;
    {
        ReminderRecords records(store.settings.get());
        // All of these differ from the defaults checked above, so a value that was lost on the way
        // would show.
        records.setEnabled(false);
        records.setSoundOn(false);
        records.setCardSeconds(7);  // out of the offered steps, kept as it is
        records.setLatersData("{}");
    }
    store.reopen();
    ReminderRecords records(store.settings.get());
    EXPECT_FALSE(records.enabled());
    EXPECT_FALSE(records.soundOn());
    EXPECT_EQ(records.cardSeconds(), 7);
    EXPECT_EQ(records.latersData(), "{}");
}

// The settings file on a full disk, or when its rename fails, keeps what it held with nothing left
// beside it, and the change lands with the next write.
TEST(ReminderRecords, AFullDiskOrAFailedRenameKeepsTheSettingsFileAndTheChangeLandsLater) {
    for (const bool fullDisk : {true, false}) {
        SCOPED_TRACE(fullDisk ? "full disk" : "failed rename");
        Store store;
        ReminderRecords records(store.settings.get());
        records.setCardSeconds(7);
        records.sync();
        // A file that cannot be opened gives empty bytes, which is why the text before the fault
        // must not be empty: two failed reads would otherwise compare as equal.
        const auto text = [&] {
            QFile file(store.file);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = text();
        ASSERT_FALSE(before.isEmpty());
        {
            std::optional<test::FileSizeLimit> full;
            std::optional<test::RenameFault> refused;
            if (fullDisk)
                full.emplace(8);
            else
                refused.emplace("settings.ini");
            // The change is made while the fault is in force, so it reaches the QSettings object
            // but not the disk.
            records.setEnabled(false);
            records.sync();
            EXPECT_EQ(store.settings->status(), QSettings::AccessError);
            if (refused) {
                // At least one, as the number of renames tried during a sync is left open.
                EXPECT_GE(refused->refused(), 1);
            }
        }
        EXPECT_EQ(text(), before);
        // Hidden entries are listed too, so a temporary file with a leading dot would be found.
        EXPECT_EQ(QDir(store.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"settings.ini"});
        // Nothing is set again before this sync: the change refused earlier must still be waiting
        // in the settings object.
        records.sync();
        QSettings next(store.file, QSettings::IniFormat);
        ReminderRecords reread(&next);
        EXPECT_FALSE(reread.enabled());
        EXPECT_EQ(reread.cardSeconds(), 7);
    }
}

TEST(ReminderRecords, BookkeepingKeepsSevenDays) {
    Store store;
    ReminderRecords records(store.settings.get());
    const double now = 1'800'000'000;
    records.markShown({"old@1"}, now - 8 * 86400);
    records.markHanded({"h@1"}, now - 8 * 86400);
    store.reopen();
    ReminderRecords reread(store.settings.get());
    EXPECT_EQ(reread.shownIDs(), (std::set<std::string>{"old@1"}));  // counts until the next write
    // A write drops the entries of its own map that are seven days old or older. old@1 is eight
    // days old and goes, while h@1 has the same age and stays because its map was not written.
    reread.markShown({"new@1", "new@2"}, now);
    EXPECT_EQ(reread.shownIDs(), (std::set<std::string>{"new@1", "new@2"}));
    EXPECT_EQ(reread.handedIDs(), (std::set<std::string>{"h@1"}));  // the other map is untouched
    // Even an empty set of ids counts as a write and prunes. The new ids were stamped at now, so
    // their age here is exactly 604800 seconds.
    reread.markShown({}, now + 7 * 86400);                          // exactly seven days: gone
    EXPECT_TRUE(reread.shownIDs().empty());
}

TEST(ReminderId, MakesAndSplitsAtTheLastAt) {
    auto berlin = std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone("Europe/Berlin"));
    auto utc = std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone("Etc/UTC"));
    auto kolkata = std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone("Asia/Kolkata"));
    auto ny = std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone("America/New_York"));
    // The three quarters of a second must not show in the id, which holds whole seconds; splitting
    // it below therefore gives t - 0.75.
    const double t = *VelmorSchedule::date("2026-03-01T08:30:05Z") + 0.75;
    EXPECT_EQ(ReminderId::make("standup", t, *berlin), "standup@2026-03-01T09:30:05+01:00");
    EXPECT_EQ(ReminderId::make("standup", t, *utc), "standup@2026-03-01T08:30:05Z");
    EXPECT_EQ(ReminderId::make("s", t, *kolkata), "s@2026-03-01T14:00:05+05:30");
    EXPECT_EQ(ReminderId::make("s", t, *ny), "s@2026-03-01T03:30:05-05:00");
    // Zero is a real time and not a missing one: in New York it falls at 19:00 on the day before.
    EXPECT_EQ(ReminderId::make("s", 0, *ny), "s@1969-12-31T19:00:00-05:00");

    // The prefix contains an @ itself, so splitting at the first one would give "mail" and a time
    // that cannot be read.
    const std::string id = ReminderId::make("mail@home", t, *berlin);
    auto parts = ReminderId::split(id);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->prefix, "mail@home");
    EXPECT_EQ(parts->date, t - 0.75);
    EXPECT_FALSE(ReminderId::split("no-time"));
    EXPECT_FALSE(ReminderId::split("job@not a time"));
}

TEST(ReminderLater, RecordsReadOneByOne) {
    const double now = 1'800'000'000;
    // Around the limit of one hour: w@1 was due 59 minutes ago and is kept, s@1 was due 61 minutes
    // ago and is dropped. The quarter second in a@1 must come through the JSON unchanged.
    std::map<std::string, ReminderLater> laters{
        {"a@1", {"a@1", "reminder", "a", "Call", now + 600.25, "Title"}},
        {"w@1", {"w@1", "care", "water", "Drink", now - 59 * 60, std::nullopt}},
        {"s@1", {"s@1", "reminder", "s", "Stale", now - 61 * 60, std::nullopt}},
    };
    const std::string json = ReminderLater::encode(laters);
    auto back = ReminderLater::decode(json, now);
    EXPECT_EQ(back.size(), 2u) << "an hour-old record is dropped on read";
    EXPECT_EQ(back["a@1"], laters["a@1"]);
    EXPECT_EQ(back["w@1"], laters["w@1"]);
    EXPECT_TRUE(back["w@1"].isCare());

    // One broken record drops only itself.
    const std::string mixed =
        R"({"a@1":{"id":"a@1","kind":"reminder","name":"a","text":"Call","at":1800000100},)"
        R"("b@1":{"id":"b@1","kind":"reminder","text":"no name","at":1800000100},)"
        R"("c@1":{"id":"c@1","kind":"reminder","name":"c","text":"x","at":"soon"},)"
        R"("d@1":{"id":"d@1","kind":"other","name":"d","text":"x","at":1800000100,"title":7},)"
        R"("e@1":[1,2]})";
    // b@1 has no name, c@1 has words for a time, d@1 has an unknown kind and a number for a title,
    // and e@1 is a list, which leaves a@1.
    back = ReminderLater::decode(mixed, now);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.begin()->first, "a@1");
    EXPECT_FALSE(back["a@1"].isCare());
    // The whole text is refused here: "[]" is sound JSON but no object, and the last one is cut
    // off.
    for (const char* bad : {"", "not json", "[]", "{\"a\": 1"})
        EXPECT_TRUE(ReminderLater::decode(bad, now).empty());
}

}  // namespace
}  // namespace velmor
