// The sources under an answer, named in the user's words and opened at their line, and the
// reminder cards that stand until their jobs have fired, with the names seen kept across launches.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/chatview/VelmorHowDoIKnow.h"
#include "Velmor/chatview/VelmorRemindersSeen.h"
#include "Velmor/chatview/VelmorUntilFired.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "tests/app/schedule/ScheduleWorld.h"
#include "tests/gui/PlainLabelWatch.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using Know = VelmorHowDoIKnow;

// Tuesday 10 March 2026, mid-morning local time.
VelmorHowDoIKnow::TimePoint tuesday() {
    return *VelmorDayKeys::date("2026-03-10") + std::chrono::hours(10);
}

TEST(HowDoIKnow, NamesEachSourceInTheUsersWords) {
    const struct {
        const char* file;
        const char* label;
    } cases[] = {
        {"projects/garden_shed.md", "your Garden Shed project page"},
        {"/home/a/life/data/project/my-BIG_plan.md", "your My Big Plan project page"},
        // Case counts for the folder name: the other rules apply.
        {"Projects/garden.md", "your note \u201Cgarden\u201D"},
        {"notes/shopping-list.md", "your note \u201Cshopping list\u201D"},
        {"now.md", "your now page"},
        {"NOW.md", "your now page"},
        {"a/Now.md", "your now page"},
        {"days/2026-03-10.md", "your note from today"},
        {"2026-03-09-call-with-bank.md", "your note from yesterday"},
        {"2026-03-11.md", "your note from Wednesday"},  // a day ahead: its weekday
        {"2026-03-04.md", "your note from Wednesday"},  // six days back
        {"2026-03-03.md", "your note from 3 March"},    // seven days back
        {"2025-12-25 notes.md", "your note from 25 December"},
        {"2026-03-1.md", "your note \u201C2026 03 1\u201D"},  // nine characters: never a day
        {"2026-13-45.md", "your note \u201C2026 13 45\u201D"},
    };
    for (const auto& c : cases) EXPECT_EQ(Know::name(c.file, tuesday()), c.label) << c.file;
}

TEST(HowDoIKnow, ListsEachLabelOnceWithTheFirstLineCited) {
    const std::vector<Know::Source> sources = {{"notes/a.md", 3},
                                               {"notes/a.md", 9},
                                               {"x/projects/shed.md", 1},
                                               {"y/projects/shed.md", 2},
                                               {"now.md", 4}};
    const auto kept = Know::unique(sources, tuesday());
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], (Know::Source{"notes/a.md", 3}));
    EXPECT_EQ(kept[1].file, "x/projects/shed.md");
    EXPECT_EQ(kept[2].file, "now.md");
}

TEST(HowDoIKnow, FoldsOpenListsSourcesAndOpensOnlyWhatTheSheetTakes) {
    std::vector<Know::Source> opened;
    bool openable = true;
    Know::Deps d;
    d.opens = [&](const Know::Source& s) { return openable && s.file != "../outside.md"; };
    d.open = [&](const Know::Source& s) { opened.push_back(s); };
    d.now = tuesday;
    Know view({{"notes/a.md", 7}, {"../outside.md", 1}, {"notes/a.md", 2}}, d);
    view.show();
    EXPECT_EQ(view.link()->text(), "How do I know?");
    EXPECT_TRUE(view.rows().isEmpty());

    view.link()->click();
    EXPECT_EQ(view.link()->text(), "Hide");
    ASSERT_EQ(view.rows().size(), 2);
    auto* first = qobject_cast<QToolButton*>(view.rows()[0]);
    auto* outside = qobject_cast<QToolButton*>(view.rows()[1]);
    EXPECT_EQ(first->text(), "your note \u201Ca\u201D");
    EXPECT_TRUE(first->isEnabled());
    EXPECT_FALSE(outside->isEnabled());  // listed, but dimmed

    first->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].line, 7);
    // Checked again on the click: a note gone since it was drawn opens nothing.
    openable = false;
    first->click();
    EXPECT_EQ(opened.size(), 1u);

    view.link()->click();
    EXPECT_TRUE(view.rows().isEmpty());
}

TEST(RemindersSeen, KeepsAtMost500NamesAndWritesOnlyOnAChange) {
    test::TempFolder dir{"velmor-seen"};
    const QString path = QString::fromStdString(dir.path() + "/Velmor.conf");
    {
        QSettings settings(path, QSettings::IniFormat);
        VelmorRemindersSeen seen(settings);
        for (int i = 0; i < 500; ++i) seen.add("job-" + std::to_string(i));
        seen.add("job-new");
        ASSERT_EQ(seen.names().size(), 500u);
        EXPECT_EQ(seen.names().front(), "job-1");
        EXPECT_EQ(seen.names().back(), "job-new");
        // A name already held writes nothing: a value put there meanwhile stays.
        settings.setValue("velmorRemindersSeen", QStringList{"marker-a", "marker-b"});
        seen.add("job-7");
        EXPECT_EQ(settings.value("velmorRemindersSeen").toStringList(),
                  (QStringList{"marker-a", "marker-b"}));
        seen.add("job-other");
    }
    // Read back in a later run.
    QSettings settings(path, QSettings::IniFormat);
    VelmorRemindersSeen again(settings);
    ASSERT_EQ(again.names().size(), 500u);
    EXPECT_EQ(again.names().front(), "job-2");
    EXPECT_TRUE(again.holds("job-other"));
    EXPECT_FALSE(again.holds("job-1"));
}

TEST(RemindersSeen, AStoredValueOfAnotherKindReadsAsNothing) {
    test::TempFolder dir{"velmor-seen"};
    QSettings settings(QString::fromStdString(dir.path() + "/Velmor.conf"), QSettings::IniFormat);
    settings.setValue("velmorRemindersSeen", 42);
    VelmorRemindersSeen seen(settings);
    EXPECT_TRUE(seen.names().empty());
    seen.add("job-a");
    EXPECT_EQ(settings.value("velmorRemindersSeen").toStringList(), QStringList{"job-a"});
    // A list of one reads back as that one name.
    VelmorRemindersSeen later(settings);
    EXPECT_TRUE(later.holds("job-a"));
}

TEST(UntilFired, DecidesFromTheJobsMarkElseFromTheSeenListOnceLoaded) {
    VelmorScheduledJob pending, done, unmarked;
    pending.name = "r", pending.done = false;
    done.name = "r", done.done = true;
    unmarked.name = "r";
    const struct {
        std::vector<VelmorScheduledJob> jobs;
        bool loaded, seen, fired;
    } cases[] = {
        {{pending}, true, true, false},  // listed and not done: stands
        {{done}, false, false, true},    // its own mark counts before the list is read
        {{}, true, true, true},          // seen once, now gone from the loaded list
        {{}, false, true, false},        // not loaded yet: the seen list cannot decide
        {{}, true, false, false},        // never seen, not listed: stands
        {{unmarked}, true, true, true},  // listed without a mark, seen before
        {{unmarked}, false, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelmorUntilFired::fired("r", c.jobs, c.loaded, c.seen), c.fired)
            << c.jobs.size() << c.loaded << c.seen;
}

nlohmann::json reminderJob(const std::string& name, std::optional<bool> done) {
    nlohmann::json j = test::hourly(name);
    j["runs"] = "remind";
    j["text"] = "Put the kettle on";
    if (done) j["done"] = *done;
    return j;
}

TEST(UntilFired, TheCardGoesOnceItsJobRanAndLeftTheList) {
    test::ScheduleWorld world(1773136800);
    VelmorRemindersSeen seen(world.settings);
    world.jobs = {reminderJob("remind-tea", false)};
    VelmorScheduler& scheduler = world.launch();
    scheduler.start();
    world.advance(5);
    QCoreApplication::processEvents();
    ASSERT_TRUE(scheduler.loaded());

    VelmorUntilFired card("remind-tea", true, ::velmor::test::plainLabel("Tea"), &scheduler, &seen);
    VelmorUntilFired never("remind-other", true, ::velmor::test::plainLabel("Other"), &scheduler, &seen);
    VelmorUntilFired inactive("remind-tea", false, ::velmor::test::plainLabel("Plain"), &scheduler, &seen);
    card.show(), never.show(), inactive.show();
    EXPECT_TRUE(card.shows());
    EXPECT_TRUE(seen.holds("remind-tea"));  // listed when it came on screen
    EXPECT_TRUE(never.shows());
    EXPECT_FALSE(seen.holds("remind-other"));

    // The one-time job ran and left the list: the card goes; the one never seen stays.
    world.jobs.clear();
    scheduler.reload(false);
    world.advance(5);
    QCoreApplication::processEvents();
    EXPECT_TRUE(::velmor::test::waitFor([&] { return !card.shows(); }, 2000));
    EXPECT_TRUE(never.shows());
    EXPECT_TRUE(inactive.shows());  // not watched at all
    EXPECT_FALSE(inactive.watching());
}

TEST(UntilFired, AListedJobMarkedDoneHidesTheCard) {
    test::ScheduleWorld world(1773136800);
    VelmorRemindersSeen seen(world.settings);
    world.jobs = {reminderJob("remind-call", false)};
    VelmorScheduler& scheduler = world.launch();
    scheduler.start();
    world.advance(5);
    QCoreApplication::processEvents();
    VelmorUntilFired card("remind-call", true, ::velmor::test::plainLabel("Call"), &scheduler, &seen);
    VelmorUntilFired empty("", true, ::velmor::test::plainLabel("No name"), &scheduler, &seen);
    card.show(), empty.show();
    EXPECT_TRUE(card.shows());
    world.jobs = {reminderJob("remind-call", true)};
    scheduler.reload(false);
    world.advance(5);
    QCoreApplication::processEvents();
    EXPECT_TRUE(::velmor::test::waitFor([&] { return !card.shows(); }, 2000));
    EXPECT_TRUE(empty.shows());
    EXPECT_FALSE(seen.holds(""));
}

}  // namespace
}  // namespace velmor
