/*
 * Tests the Scheduled page and its rows against a simulated scheduler, clock and command runner,
 * so no real time passes and no real job runs. PageWorld ties these together: a test fills
 * world.jobs, calls open(), acts on the widgets, then advances the world and settles before it
 * reads the result. What the page did is checked through its texts, the commands the world counted
 * and the settings it wrote. The wording, time and budget rules are also called directly as static
 * functions, with no page between.
 */
#include <gtest/gtest.h>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <algorithm>
#include <map>

#include "Velmor/docs/VelmorActions.h"
#include "Velmor/docsview/VelmorActionCard.h"
#include "Velmor/docsview/VelmorWordsBox.h"
#include "Velmor/schedule/VelmorSchedule.h"
#include "Velmor/scheduleview/VelmorScheduledPage.h"
#include "Velmor/scheduleview/VelmorScheduledRow.h"
#include "Velmor/scheduleview/VelmorSmallSwitch.h"
#include "Velmor/ui/VelmorAppTheme.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "tests/app/schedule/ScheduleWorld.h"
#include "tests/gui/WordsContrast.h"

namespace velmor {
namespace {

using nlohmann::json;
using test::ScheduleWorld;

// The parsed date is dereferenced unchecked, so the text must be a valid one. The result is in
// seconds: a later test adds 7200 to move two hours on.
double at(const char* text) {
    return *VelmorSchedule::date(text);
}

// A fixed zone keeps texts such as "next today 11:00" the same on any machine. London is on UTC in
// January, so 08:12Z also reads 08:12. Each call makes a new zone, owned by the caller.
std::unique_ptr<icu::TimeZone> london() {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone("Europe/London"));
}

// A runner that holds the document action's run until the test ends it.
struct HeldRun {
    // Arguments and inputs gain one entry for each run, while the two callbacks below are
    // overwritten, so they belong to the latest run.
    std::vector<std::vector<std::string>> args;
    std::vector<std::string> inputs;
    RunnerLineCallback line;
    RunnerDoneCallback done;
};

// The order of the members matters: they are destroyed from the bottom up, so the page goes before
// the actions it points to, and both go before the clock, the held run and the world.
struct PageWorld {
    explicit PageWorld(double start) : world(start) {}
    ScheduleWorld world;
    // Apart from the world's clock: world.advance() does not move it.
    FakeClock actionClock;
    HeldRun held;
    std::unique_ptr<VelmorActions> actions;
    std::unique_ptr<VelmorScheduledPage> page;

    VelmorScheduler& scheduler() { return *world.scheduler; }
    // Time comes from the simulated world and the route is fixed, so the page's texts do not
    // depend on the machine or its settings.
    VelmorScheduleViewClock clock() {
        VelmorScheduleViewClock c;
        c.now = [this] { return world.wall(); };
        c.zone = london;
        c.route = [] { return std::optional<VelmorRoute>(VelmorRoute::AnthropicKey); };
        return c;
    }
    // Builds from the bottom up: the scheduler is started and given time for its first read, then
    // come the actions, then the page that uses both. Jobs must be in world.jobs before this call,
    // or be brought in afterwards by a reload.
    VelmorScheduledPage& open() {
        world.launch().start();
        world.advance(5);
        VelmorActions::Deps d;
        d.run = [this](const std::vector<std::string>& args, const std::string& input,
                       RunnerLineCallback line, RunnerDoneCallback done, std::shared_ptr<VelmorRunHandle>) {
            held.args.push_back(args);
            held.inputs.push_back(input);
            held.line = std::move(line);
            held.done = std::move(done);
            // True is returned with neither callback called, so the run counts as going on until
            // the test calls held.done itself.
            return true;
        };
        d.clock = &actionClock;
        d.log = [](const std::string&) {};
        actions = std::make_unique<VelmorActions>(std::move(d));
        VelmorScheduledPage::Deps s;
        s.scheduler = world.scheduler.get();
        s.actions = actions.get();
        s.clock = clock();
        page = std::make_unique<VelmorScheduledPage>(std::move(s));
        page->resize(700, 568);
        page->show();
        settle();
        return *page;
    }
    // The order matters: the world moves on first so that its answers arrive, the event loop then
    // delivers what was posted, and the redraw comes last to show both.
    void settle() {
        world.advance(2);
        QCoreApplication::processEvents();
        page->redraw();
    }
    // Looks the row up afresh by name and gives nullptr when the page has no such row, which a
    // done reminder does not have.
    VelmorScheduledRow* row(const std::string& name) {
        for (auto* r : page->rows())
            if (r->job().name == name) return r;
        return nullptr;
    }
};

// An hourly job that is switched on, with extra laid over it: {"on": false} changes that one value
// and keeps the interval of 3600. A null in extra replaces the value but leaves the key there, so
// a test that wants no interval has to erase it.
json job(const std::string& name, json extra = json::object()) {
    json j{{"name", name},     {"description", "What " + name + " does"},
           {"when", "hourly"}, {"runs", "skill"},
           {"on", true},       {"interval", 3600}};
    j.update(extra);
    return j;
}

// A reminder that has gone off: done and switched off. Without lastRun the "last_run" key is left
// out altogether, not set to null, and the text given need not be a date.
json doneReminder(const std::string& name, std::optional<std::string> lastRun) {
    json j{
        {"name", name}, {"description", "d"},           {"when", "once"}, {"runs", "remind"}, {"on", false},
        {"done", true}, {"at", "2026-01-01T09:00:00Z"}, {"text", name}};
    if (lastRun) j["last_run"] = *lastRun;
    return j;
}

TEST(ScheduledPage, EmptyListsAndDoneReminders) {
    // Before the first read: reading; after a read with no jobs: the nudge.
    {
        PageWorld w(at("2026-01-05T10:00:00Z"));
        // The list command never answers, which holds the page in the state before its first read.
        w.world.listHangs = true;
        auto& page = w.open();
        EXPECT_EQ(page.emptyLabel()->text(), "Reading the list\u2026");
        EXPECT_TRUE(page.emptyLabel()->isVisible());
    }
    {
        PageWorld w(at("2026-01-05T10:00:00Z"));
        auto& page = w.open();
        EXPECT_EQ(page.emptyLabel()->text().toStdString(),
                  "Nothing yet. Ask Velmor in the chat to remind you of something, or add a job with +.");
        EXPECT_FALSE(page.onCountLabel()->isVisible());
    }
    // Only done reminders: no rows, no count, no empty text; the link counts them.
    PageWorld w(at("2026-01-05T10:00:00Z"));
    // The three differ in their last run: a real date, a text that is no date, and none. Only the
    // first can name a time; the other two must fall back to a plain "done".
    w.world.jobs = {doneReminder("call-mum", "2026-01-05T08:12:00Z"), doneReminder("pay-rent", "yesterday"),
                    doneReminder("water", std::nullopt)};
    auto& page = w.open();
    EXPECT_TRUE(page.rows().empty());
    EXPECT_FALSE(page.onCountLabel()->isVisible());
    EXPECT_FALSE(page.emptyLabel()->isVisible());
    EXPECT_EQ(page.doneLinkButton()->text(), "Done: 3 reminders");
    EXPECT_EQ(VelmorScheduledPage::doneLink(1, false), "Done: 1 reminder");
    QTest::mouseClick(page.doneLinkButton(), Qt::LeftButton);
    EXPECT_EQ(page.doneLinkButton()->text(), "Hide done reminders");
    QStringList lines;
    for (auto* l : page.doneList()->findChildren<QLabel*>()) lines << l->text();
    ASSERT_EQ(lines.size(), 3);
    // The first letter is made a capital, and 08:12 counts as today because the world's clock
    // stands at 10:00 on the same day.
    EXPECT_EQ(lines[0].toStdString(), "Call-mum \u00b7 went off today 08:12");
    EXPECT_TRUE(lines[1].endsWith(" \u00b7 done"));
    EXPECT_TRUE(lines[2].endsWith(" \u00b7 done"));
}

TEST(ScheduledPage, OnCountRowsAndOneOpenRowAtATime) {
    PageWorld w(at("2026-01-05T10:00:00Z"));
    // Two jobs and a done reminder: the reminder gets no row and is not counted, so the label
    // reads "1 of 2 on" and not "1 of 3".
    w.world.jobs = {job("tidy"), job("digest", {{"on", false}}), doneReminder("old", std::nullopt)};
    auto& page = w.open();
    ASSERT_EQ(page.rows().size(), 2u);
    EXPECT_EQ(page.onCountLabel()->text(), "1 of 2 on");
    EXPECT_EQ(VelmorScheduledPage::onCount(VelmorScheduledPage::listed(w.scheduler().jobs()), {}), 0)
        << "a name missing from the on map is off";

    // Counts the log commands sent for one job, which shows that opening a row reads its log once
    // and closing it reads nothing.
    const auto logReads = [&](const std::string& name) { return w.world.count({"scheduled", "log", name}); };
    QTest::mouseClick(w.row("tidy")->header(), Qt::LeftButton);
    EXPECT_EQ(page.openRow(), "tidy");
    EXPECT_EQ(logReads("tidy"), 1);
    EXPECT_TRUE(w.row("tidy")->detail()->isVisible());
    QTest::mouseClick(w.row("digest")->header(), Qt::LeftButton);
    EXPECT_EQ(page.openRow(), "digest");
    EXPECT_FALSE(w.row("tidy")->isOpen());
    EXPECT_EQ(logReads("digest"), 1);
    QTest::mouseClick(w.row("digest")->header(), Qt::LeftButton);
    EXPECT_FALSE(page.openRow());
    EXPECT_EQ(logReads("digest"), 1) << "closing loads nothing";

    // The switch flips the job without opening the row.
    QTest::mouseClick(w.row("digest")->onSwitch(), Qt::LeftButton);
    EXPECT_FALSE(page.openRow());
    EXPECT_EQ(w.world.count({"scheduled", "on", "digest"}), 1);
    // The command is already counted above; the label is read after settling, once the answer has
    // had time to come back.
    w.settle();
    EXPECT_EQ(page.onCountLabel()->text(), "2 of 2 on");
}

TEST(ScheduledPage, ShowingThePageReadsTheListWithoutRunning) {
    PageWorld w(at("2026-01-05T10:00:00Z"));
    w.world.jobs = {job("tidy")};
    auto& page = w.open();
    // Taken as a starting point because open() has already read the list; showing the page again
    // must add exactly one read.
    const int reads = w.world.count({"scheduled", "list"});
    page.hide();
    page.show();
    w.settle();
    EXPECT_EQ(w.world.count({"scheduled", "list"}), reads + 1);
    EXPECT_TRUE(w.world.jobRuns("tidy").empty());
}

// Follows one card through its whole life: opened, sent, folded while the run goes on, finished,
// cleared by a click and at last closed by another.
TEST(ScheduledPage, NewJobCardFollowsItsRun) {
    PageWorld w(at("2026-01-05T10:00:00Z"));
    auto& page = w.open();
    EXPECT_FALSE(page.card()->isVisible());
    QTest::mouseClick(page.addButton(), Qt::LeftButton);
    EXPECT_TRUE(page.adding());
    EXPECT_TRUE(page.card()->isVisible());
    ASSERT_TRUE(page.wordsBox()->isVisible());
    EXPECT_FALSE(page.wordsBox()->canSend()) << "blank words cannot be sent";

    page.wordsBox()->editor()->setPlainText("every morning at 7, tidy my notes");
    page.wordsBox()->send();
    ASSERT_EQ(w.held.args.size(), 1u);
    EXPECT_EQ(w.held.args[0], (std::vector<std::string>{"skill", "scheduled-job", "--words"}));
    // The words travel as the run's input, apart from the arguments, which stay the same whatever
    // the person types.
    EXPECT_EQ(w.held.inputs[0], "every morning at 7, tidy my notes");
    EXPECT_FALSE(page.wordsBox()->isVisible()) << "no words box while the job is made";
    // A click while it works only folds the card state; the card stays for the run.
    QTest::mouseClick(page.addButton(), Qt::LeftButton);
    EXPECT_FALSE(page.adding());
    EXPECT_TRUE(page.card()->isVisible());

    VelmorRunnerEnding ending;
    ending.status = 0;
    // The output line comes before the ending, in the order a real run gives them; status 0 then
    // makes it a success.
    w.held.line(R"({"text": "Made the job tidy (every morning at 7). Switch it on to start it."})");
    w.held.done(ending);
    page.redraw();
    EXPECT_FALSE(page.adding());
    EXPECT_TRUE(page.card()->isVisible()) << "a finished run keeps its card";
    EXPECT_TRUE(page.wordsBox()->isVisible());
    EXPECT_TRUE(page.wordsBox()->words().empty()) << "the job is made: its words are done with";
    // The click clears the finished record and opens a fresh card.
    QTest::mouseClick(page.addButton(), Qt::LeftButton);
    EXPECT_TRUE(page.adding());
    EXPECT_FALSE(w.actions->run(VelmorScheduledPage::kNewJobKey));
    // With no run left to show, folding now hides the card, unlike the click made while the job
    // was working.
    QTest::mouseClick(page.addButton(), Qt::LeftButton);
    EXPECT_FALSE(page.card()->isVisible());
}

// A refused job keeps the words typed for it, to change and send again; leaving the page drops
// the refusal, not the words.
TEST(ScheduledPage, ARefusedJobKeepsItsWordsAndLeavingThePageDropsTheRefusal) {
    PageWorld w(at("2026-01-05T10:00:00Z"));
    auto& page = w.open();
    QTest::mouseClick(page.addButton(), Qt::LeftButton);
    page.wordsBox()->editor()->setPlainText("every minute forever");
    page.wordsBox()->send();
    ASSERT_EQ(w.held.args.size(), 1u);
    VelmorRunnerEnding ending;
    ending.status = 3;
    // The line starts with the prefix that marks the runner's own messages, taken from the
    // constant so that the two cannot drift apart. Together with the status of 3 it makes the run
    // end as Failed.
    ending.runnerLines = {std::string(VelmorRunnerEnding::kPrefix) + "REFUSED the times are out of range"};
    w.held.done(ending);
    page.redraw();
    auto run = w.actions->run(VelmorScheduledPage::kNewJobKey);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->state, VelmorActions::Run::State::Failed);
    EXPECT_TRUE(page.wordsBox()->isVisible());
    EXPECT_EQ(page.wordsBox()->words(), "every minute forever");

    // The refusal is dropped as the page hides, so it is gone before the page is shown again.
    page.hide();
    EXPECT_FALSE(w.actions->run(VelmorScheduledPage::kNewJobKey)) << "the refusal went with the visit";
    page.show();
    page.redraw();
    EXPECT_EQ(page.wordsBox()->words(), "every minute forever");
}

// The raised cap lands on a multiple of $0.50 above the estimate. It is not simply the next one:
// 5.00 gives 6.00, not 5.50. Even an estimate of one cent gives 0.50.
TEST(ScheduledPage, BudgetRaise) {
    struct Case {
        double estimate;
        double raised;
    };
    for (const Case c : {Case{2.00, 2.50}, Case{5.00, 6.00}, Case{1.00, 1.50}, Case{0.01, 0.50}}) {
        EXPECT_DOUBLE_EQ(VelmorScheduledPage::raisedCap(c.estimate), c.raised) << c.estimate;
    }
    EXPECT_EQ(VelmorScheduledPage::raiseTitle(2.5), "Raise the Cap to $2.50");
    // The estimate comes first and the cap second; swapped, the sentence would say the opposite.
    EXPECT_EQ(
        VelmorScheduledPage::budgetText(2, 1.5),
        "The jobs switched on cost about $2.00 a day at list price (a rough guess from their runs), more "
        "than your daily cap of $1.50. On a busy day the last paid runs are skipped, one line each in the "
        "run log.");
}

TEST(ScheduledRow, NextAndLastTexts) {
    PageWorld w(at("2026-01-05T10:00:00Z"));
    w.world.jobs = {job("tidy"), job("off", {{"on", false}}), job("slow")};
    // Runs last 600 seconds, so a job started below is still running while the texts are checked.
    w.world.jobSeconds = 600;
    w.open();
    auto zone = london();
    const double now = w.world.wall();
    VelmorScheduler& s = w.scheduler();
    const auto* tidy = s.job("tidy");
    ASSERT_TRUE(tidy);
    // Tidy has an interval of 3600, so from ten o'clock its next run is at 11:00. With the time
    // passed in moved on by 7200 seconds, to about noon, that run is overdue and the text turns to
    // "now". The scheduler itself has not moved.
    EXPECT_EQ(VelmorScheduledRow::nextText(*tidy, s, now, *zone), "next today 11:00");
    EXPECT_EQ(VelmorScheduledRow::nextText(*s.job("off"), s, now, *zone), "off");
    EXPECT_EQ(VelmorScheduledRow::nextText(*tidy, s, now + 7200, *zone), "next: now");
    // One job runs at a time: tidy starts, and slow, asked for second, has to wait behind it.
    s.runNow("tidy");
    s.runNow("slow");
    EXPECT_EQ(VelmorScheduledRow::nextText(*tidy, s, now, *zone), "running now");
    EXPECT_EQ(VelmorScheduledRow::nextText(*s.job("slow"), s, now, *zone), "next: after the one running");

    struct Case {
        json fields;
        // No value here means lastText() must give nothing at all; the fields after it are then
        // not compared.
        std::optional<std::string> when;
        bool ok;
        std::optional<std::string> seconds, cost;
    };
    // Exit 1 makes the run not ok, while a missing exit counts as ok. The cost is rounded to
    // cents, 0.123 to $0.12. 4 January 2026 is the day before the world's today, so it is named by
    // its weekday, Sun. A last run that is no date gives no text, even with an exit of 0.
    const Case cases[] = {
        {{{"lastRun", "2026-01-05T08:12:00Z"}, {"exit", 1}, {"seconds", 42}, {"costUsd", 0.123}},
         "last today 08:12",
         false,
         "42 s",
         "$0.12"},
        {{{"lastRun", "2026-01-04T08:12:00Z"}}, "last Sun 08:12", true, std::nullopt, std::nullopt},
        {{{"lastRun", "not a date"}, {"exit", 0}}, std::nullopt, true, std::nullopt, std::nullopt},
        {json::object(), std::nullopt, true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        VelmorScheduledJob j;
        // Just the fields named in the case are copied, so the others stay unset rather than
        // becoming zero.
        if (c.fields.contains("lastRun")) j.lastRun = c.fields["lastRun"].get<std::string>();
        if (c.fields.contains("exit")) j.exit = c.fields["exit"].get<std::int64_t>();
        if (c.fields.contains("seconds")) j.seconds = c.fields["seconds"].get<std::int64_t>();
        if (c.fields.contains("costUsd")) j.costUsd = c.fields["costUsd"].get<double>();
        auto last = VelmorScheduledRow::lastText(j, now, *zone);
        ASSERT_EQ(last.has_value(), c.when.has_value()) << c.fields.dump();
        if (!last) continue;
        EXPECT_EQ(last->when, *c.when);
        EXPECT_EQ(last->ok, c.ok);
        EXPECT_EQ(last->seconds, c.seconds);
        EXPECT_EQ(last->cost, c.cost);
    }

    // Busy rows: Run now gives way to a disabled "Running"; Remove is disabled everywhere.
    w.world.jobs = {job("tidy", {{"source", "user"}}), job("off", {{"on", false}}), job("slow")};
    // Reads the list again while tidy is still running, so the row picks up its new "source"
    // without its run being lost.
    s.reload(false);
    w.settle();
    // setOpen() is called on the rows themselves, so they are open together here; a click on a
    // header would close the one open before.
    for (auto* r : w.page->rows()) r->setOpen(true);
    auto* tidyRow = w.row("tidy");
    EXPECT_FALSE(tidyRow->runNowButton()->isEnabled());
    EXPECT_EQ(tidyRow->runNowButton()->accessibleName(), "Running");
    EXPECT_TRUE(tidyRow->removeButton()->isVisible());
    EXPECT_FALSE(tidyRow->removeButton()->isEnabled());
    EXPECT_FALSE(w.row("slow")->removeButton()->isVisible()) << "only the person's own jobs can be removed";
    EXPECT_TRUE(w.row("off")->runNowButton()->isEnabled());
}

TEST(ScheduledRow, TimeEditors) {
    using Kind = VelmorScheduledRow::Editor::Kind;
    using Entry = VelmorScheduledJob::CalendarEntry;
    // A job with both an interval and a calendar gets the interval editor.
    VelmorScheduledJob both;
    both.interval = 90;
    both.calendar = std::vector<Entry>{{{"Hour", 7}}};
    EXPECT_EQ(VelmorScheduledRow::editorFor(both, std::nullopt).kind, Kind::Interval);
    EXPECT_EQ(VelmorScheduledRow::editorFor(both, std::nullopt).interval, 90);
    VelmorScheduledJob daily;
    daily.calendar = std::vector<Entry>{{{"Hour", 7}, {"Minute", 30}, {"Weekday", 1}}};
    // The first field is the pending calendar, left empty, and the second the pending interval in
    // seconds.
    VelmorScheduler::PendingTime pendingInterval{std::nullopt, 600};
    EXPECT_EQ(VelmorScheduledRow::editorFor(daily, pendingInterval).kind, Kind::Interval)
        << "a pending interval wins over the job's calendar";
    EXPECT_EQ(VelmorScheduledRow::editorFor(daily, std::nullopt).entry, daily.calendar->front());
    // These calendars do not fit one time field: two entries, an entry with a minute but no hour,
    // and an empty list. They get no editor rather than one that shows a part of the truth.
    for (const auto& calendar : {std::vector<Entry>{{{"Hour", 7}}, {{"Hour", 9}}},
                                 std::vector<Entry>{{{"Minute", 5}}}, std::vector<Entry>{}}) {
        VelmorScheduledJob j;
        j.calendar = calendar;
        EXPECT_EQ(VelmorScheduledRow::editorFor(j, std::nullopt).kind, Kind::None);
    }
    EXPECT_EQ(VelmorScheduledRow::editorFor(VelmorScheduledJob{}, std::nullopt).kind, Kind::None);

    // The stepper: 90 s shows 1 minute and never writes below five minutes.
    struct Step {
        std::int64_t interval;
        int direction;
        std::int64_t minutes;
    };
    // The seconds are cut to whole minutes and a step is five minutes, held between 5 and 1440. So
    // 90 s is 1 minute: up gives 6, while down would fall below zero and gives 5. 3600 s gives 65
    // or 55, and a full day stays at 1440.
    for (const Step s : {Step{90, 1, 6}, Step{90, -1, 5}, Step{3600, 1, 65}, Step{3600, -1, 55},
                         Step{300, -1, 5}, Step{86400, 1, 1440}}) {
        EXPECT_EQ(VelmorScheduledRow::stepMinutes(s.interval / 60, s.direction), s.minutes) << s.interval;
    }

    // A wall time that summer time skips shows as the next that exists.
    auto zone = london();
    // On 29 March 2026 London's clocks jump from 01:00 to 02:00, so 01:30 does not exist and
    // 02:00, the first time after the gap, is shown. An entry without a minute, as in the next
    // check, means the full hour.
    EXPECT_EQ(
        VelmorScheduledRow::pickerTime({{"Hour", 1}, {"Minute", 30}}, at("2026-03-29T00:10:00Z"), *zone),
        std::make_pair(2, 0));
    EXPECT_EQ(VelmorScheduledRow::pickerTime({{"Hour", 7}}, at("2026-03-29T00:10:00Z"), *zone),
              std::make_pair(7, 0));

    // Picking a time writes it into jobs.json, keeping the entry's weekday.
    PageWorld w(at("2026-01-05T10:00:00Z"));
    // Set before open(), as in the other tests here that check what gets written.
    w.world.dataFolder = w.world.temp.path();
    w.world.jobs = {job(
        "weekly",
        {{"interval", nullptr}, {"calendar", json::array({{{"Hour", 7}, {"Minute", 30}, {"Weekday", 1}}})}})};
    // The null given above is still there as a key; erasing it leaves the calendar as the job's
    // one time setting.
    w.world.jobs[0].erase("interval");
    w.open();
    QTest::mouseClick(w.row("weekly")->header(), Qt::LeftButton);
    QTimeEdit* picker = w.row("weekly")->timePicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->time(), QTime(7, 30));
    EXPECT_FALSE(w.row("weekly")->resetButton()->isVisible());
    // The picker holds an hour and a minute but no weekday, so the weekday in the write below has
    // to come from the job's own entry.
    picker->setTime(QTime(8, 5));
    w.world.advance(2);
    ASSERT_FALSE(w.world.writes.empty());
    const json written = w.world.writes.back()["settings"]["weekly"];
    EXPECT_EQ(written["calendar"], json::array({{{"Hour", 8}, {"Minute", 5}, {"Weekday", 1}}}))
        << written.dump();
}

// The words over a row's header button paint in their own light colours, not the button's text
// colour (black, unreadable on the dark sheet).
TEST(ScheduledRow, HeaderWordsPaintInTheirOwnColours) {
    PageWorld w(at("2026-01-05T10:00:00Z"));
    w.world.jobs = {job("hourly", {{"last_run", "2026-01-05T09:00:00Z"}, {"exit", 0}})};
    w.open();
    const auto labels = w.row("hourly")->header()->findChildren<QLabel*>();
    ASSERT_GE(labels.size(), 5);
    for (QLabel* label : labels) {
        // An empty or hidden label paints no words, so there is nothing to measure.
        if (label->text().isEmpty() || !label->isVisible()) continue;
        const QImage picture = label->grab().toImage();
        // The lowest red, green or blue value found in the picture. Black words would bring it
        // close to 0, so staying above 100 shows that none were painted in black.
        int darkest = 255;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                darkest = std::min({darkest, c.red(), c.green(), c.blue()});
            }
        // Every colour the header uses is light; on the light test background nothing comes near black.
        EXPECT_GT(darkest, 100) << label->text().toStdString();
    }
}

// A click leaves the keys on the stepper's button; each further step still starts from the time
// saved before it, and the minutes shown follow.
TEST(ScheduledRow, StepperStepsOnFromEachSavedTime) {
    PageWorld w(at("2026-01-05T10:00:00Z"));
    w.world.dataFolder = w.world.temp.path();
    w.world.jobs = {job("hourly")};
    w.open();
    // A widget gets the keyboard focus only in an active window, and where the keys are is what
    // this test turns on.
    w.page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.page.get()));
    QTest::mouseClick(w.row("hourly")->header(), Qt::LeftButton);
    // From 60 minutes the steps must give 65, 70 and 65 again. A stepper that kept starting from
    // the first interval would show 65 on the second click as well.
    for (const auto& [direction, minutes] : {std::pair{1, 65}, std::pair{1, 70}, std::pair{-1, 65}}) {
        // Row and button are looked up again for each step, so no pointer is carried over from
        // before the last redraw.
        VelmorScheduledRow* row = w.row("hourly");
        QPushButton* step = direction > 0 ? row->stepUp() : row->stepDown();
        ASSERT_TRUE(step);
        step->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(step, Qt::LeftButton);
        auto* shown = row->timeEditor()->findChild<QLabel*>("intervalMinutes");
        ASSERT_TRUE(shown);
        // Checked before the world moves on: the new minutes show at once, without waiting for the
        // write or the next read of the list.
        EXPECT_EQ(shown->text().toStdString(), std::to_string(minutes) + " minutes");
        // The list read after the write shows the override in place of the job's own interval.
        w.world.jobs[0]["interval"] = minutes * 60;
        w.world.advance(1);
        ASSERT_FALSE(w.world.writes.empty());
        EXPECT_EQ(w.world.writes.back()["settings"]["hourly"]["interval"], minutes * 60);
        w.settle();
        // The same label is read again after the list has come back, so it must live through the
        // redraw and keep its text.
        EXPECT_EQ(shown->text().toStdString(), std::to_string(minutes) + " minutes");
    }
    // One write for each click: showing a saved time again must not be taken for a change and
    // saved once more.
    EXPECT_EQ(w.world.writes.size(), 3u);
}

// "Back to its own time" clicked on a daily row: the time field shows the job's own time again,
// though the click left the keys on the button beside it.
TEST(ScheduledRow, BackToItsOwnTimeShowsInTheTimeField) {
    PageWorld w(at("2026-01-05T10:00:00Z"));
    w.world.dataFolder = w.world.temp.path();
    const json own = json::array({{{"Hour", 7}, {"Minute", 30}}});
    w.world.jobs = {job("daily", {{"calendar", own}})};
    w.world.jobs[0].erase("interval");
    w.open();
    w.page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.page.get()));
    QTest::mouseClick(w.row("daily")->header(), Qt::LeftButton);
    ASSERT_TRUE(w.row("daily")->timePicker());
    // Setting the time on the picker counts as the person choosing it, so it is saved as an
    // override of 07:30.
    w.row("daily")->timePicker()->setTime(QTime(8, 5));
    // The list read after the write shows the override in place of the job's own time.
    w.world.jobs[0]["calendar"] = json::array({{{"Hour", 8}, {"Minute", 5}}});
    w.world.advance(2);
    w.settle();
    QCoreApplication::processEvents();  // a rebuilt editor shows on the next pass of the loop
    QPushButton* back = w.row("daily")->resetButton();
    ASSERT_TRUE(back && back->isVisible());
    back->setFocus(Qt::MouseFocusReason);
    // The list must carry the job's own time before the click, because the read that follows the
    // write takes its answer from here.
    w.world.jobs[0]["calendar"] = own;
    QTest::mouseClick(back, Qt::LeftButton);
    w.world.advance(2);
    w.settle();
    ASSERT_FALSE(w.world.writes.empty());
    // Going back means dropping the override from the settings, not saving 07:30 as a new one, so
    // the job's own time counts again.
    EXPECT_FALSE(w.world.writes.back()["settings"]["daily"].contains("calendar"));
    ASSERT_TRUE(w.row("daily")->timePicker());
    EXPECT_EQ(w.row("daily")->timePicker()->time(), QTime(7, 30));
}

TEST(ScheduledRow, RunNowTooltips) {
    VelmorScheduledJob j;
    // Only the exact text "yes" means the job uses the model. A capital letter, "no", an empty
    // text and no value at all read as "no model", and the login is then not named.
    for (const char* uses : {"Yes", "no", ""}) {
        j.usesModel = uses;
        EXPECT_EQ(VelmorScheduledRow::runNowTip(j, VelmorRoute::ClaudeLogin), "Runs it now (no model)");
    }
    j.usesModel.reset();
    EXPECT_EQ(VelmorScheduledRow::runNowTip(j, VelmorRoute::ClaudeLogin), "Runs it now (no model)");
    j.usesModel = "yes";
    EXPECT_EQ(VelmorScheduledRow::runNowTip(j, VelmorRoute::Openrouter),
              "Runs it now on Claude Code, on your OpenRouter key (it uses the model)");
    EXPECT_EQ(VelmorScheduledRow::runNowTip(j, VelmorRoute::CodexLogin),
              "Runs it now on Codex, on your ChatGPT login (it uses the model)");
}

// Every button of an open row keeps its words readable on the app's own palette, in every state
// it can be in: at rest, under the pointer, pressed, and disabled while a job runs.
TEST(ScheduledRow, EveryButtonOfAnOpenRowIsReadableInEveryState) {
    // The palette belongs to the whole application, so it is kept here and put back at the end;
    // otherwise the tests that run later would be drawn with this one.
    const QPalette before = qApp->palette();
    qApp->setPalette(VelmorAppTheme::palette());
    {
        PageWorld w(at("2026-01-05T10:00:00Z"));
        // Tidy belongs to the person and so has a Remove button, which puts that button among
        // those measured.
        w.world.jobs = {job("tidy", {{"source", "user"}}), job("daily", {{"when", "daily"}, {"hour", 7}})};
        w.world.jobSeconds = 600;
        w.open();
        // Measures the buttons of each row as they are at that moment; it runs once with nothing
        // going on and once during a run, when some of them are disabled.
        const auto look = [&](const char* moment) {
            for (auto* row : w.page->rows()) {
                row->setOpen(true);
                QCoreApplication::processEvents();
                for (QPushButton* b : row->findChildren<QPushButton*>()) {
                    // The header is left out here; the colours of its words have a test of their
                    // own.
                    if (!b->isVisible() || b == row->header()) continue;
                    // The words may be the button's own text or labels laid over it. A button with
                    // neither shows just a picture and has no words to measure.
                    const bool words = !b->text().isEmpty() || !b->findChildren<QLabel*>().isEmpty();
                    if (!words) continue;
                    const std::string what = std::string(moment) + " " + row->job().name + " " +
                                             b->objectName().toStdString() + " " + b->text().toStdString();
                    EXPECT_GE(test::wordsContrast(b), 4.5) << what << " at rest";
                    // The pointer is faked by setting the attribute that styles read for hover,
                    // then clearing it so that the next look starts at rest.
                    b->setAttribute(Qt::WA_UnderMouse, true);
                    EXPECT_GE(test::wordsContrast(b), 4.5) << what << " under the pointer";
                    b->setAttribute(Qt::WA_UnderMouse, false);
                    if (b->isEnabled()) {
                        // setDown() changes how the button is drawn without sending a click, so
                        // nothing is run or removed. A disabled button cannot be pressed and is
                        // skipped.
                        b->setDown(true);
                        EXPECT_GE(test::wordsContrast(b), 4.5) << what << " pressed";
                        b->setDown(false);
                    }
                }
            }
        };
        look("idle");
        w.scheduler().runNow("tidy");
        w.settle();
        // Makes sure the second look really meets a disabled button; runs of 600 seconds keep the
        // job going until then.
        ASSERT_FALSE(w.row("tidy")->runNowButton()->isEnabled());
        look("running");
    }
    // Done after the block has closed, so the page is already gone when the palette changes back.
    qApp->setPalette(before);
}

}  // namespace
}  // namespace velmor
