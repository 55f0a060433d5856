/*
 * Checks how the Today home turns a session log, scheduled jobs, page points and meetings into
 * what it shows. The first tests call static functions with the current moment passed in, so
 * results depend on their arguments and the machine's time zone, in which the test times are also
 * built. The fixture tests then drive the model over a real file in a temporary directory, with a
 * clock the test moves by hand. There the static functions serve as the reference: what the model
 * keeps up to date line by line must equal a fresh pass over its records.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "Velmor/todayview/VelmorTodayHomeData.h"
#include "Velmor/todayview/VelmorTodayHomeModel.h"

namespace velmor {
namespace {

using Data = VelmorTodayHomeData;

// A moment in the machine's time zone.
double at(int y, int mo, int d, int h, int mi, int s = 0) {
    // The C structure counts years from 1900 and months from zero, hence the two subtractions
    // below.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value makes mktime work out whether daylight saving applies on that date; zero
    // would shift summer times by an hour in zones that have it.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// Builds one log line with its newline, so results can be joined into a whole log. Values go in
// without JSON escaping, so a session, state or title must hold no quote or backslash. Without a
// title the key is left out altogether, which is how the fallback title is exercised.
std::string line(const std::string& session, const std::string& state, double end,
                 const char* title = nullptr) {
    std::string s =
        "{\"session\":\"" + session + "\",\"state\":\"" + state + "\",\"end\":" + std::to_string(end);
    if (title) s += std::string(",\"title\":\"") + title + "\"";
    return s + ",\"folder\":\"/x\"}\n";
}

// Leaving out the exit code stands for a run whose result is unknown, which history treats
// differently from a code such as 2.
VelmorScheduledJob job(std::string name, std::optional<std::string> lastRun,
                       std::optional<std::int64_t> exit = {}, std::string runs = "skill") {
    VelmorScheduledJob j;
    j.name = std::move(name);
    j.lastRun = std::move(lastRun);
    j.exit = exit;
    j.runs = std::move(runs);
    return j;
}

// Writes the moment in UTC, so a local time from at() survives the trip through text in any zone.
// The cast drops fractions of a second, which the job time reader would refuse anyway.
std::string iso(double t) {
    const std::time_t s = static_cast<std::time_t>(t);
    std::tm tm{};
    ::gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

TEST(TodayHomeDataTest, LogLinesNeedSessionStateAndANumericEnd) {
    // Only the first and last lines qualify. Between them are an empty line, an end written as a
    // string, a missing session, text that is not JSON, and JSON that is an array; each is skipped
    // without losing the good line after it.
    const std::string log = line("a", "finished", 100.5) + "\n\n" +
                            "{\"session\":\"b\",\"state\":\"failed\",\"end\":\"5\"}\n" +
                            "{\"state\":\"finished\",\"end\":5}\n" + "not json\n" + "[1,2]\n" +
                            line("c", "failed", 7, "Fix tests");
    const auto records = Data::records(log);
    ASSERT_EQ(records.size(), 2u);
    // A line without a title still makes a record, under the stand-by words "A session".
    EXPECT_EQ(records[0], (VelmorSessionRecord{"a", "A session", "finished", 100.5}));
    EXPECT_EQ(records[1], (VelmorSessionRecord{"c", "Fix tests", "failed", 7}));
}

TEST(TodayHomeDataTest, FinishedTodayKeepsEachSessionsLatestTurnOfTheDay) {
    const double now = at(2025, 3, 4, 15, 0);
    // The order of lines and the order of ends differ on purpose: for "a" the 10:00 turn is
    // written after the 11:00 one and must not replace it. A failed turn counts as finished, while
    // ended and working ones do not, and 23:59 of the day before is outside the day.
    const std::vector<VelmorSessionRecord> records = {
        {"a", "first", "finished", at(2025, 3, 4, 9, 0)},
        {"a", "later", "failed", at(2025, 3, 4, 11, 0)},
        {"a", "older", "finished", at(2025, 3, 4, 10, 0)},
        {"b", "one", "finished", at(2025, 3, 4, 12, 0)},
        {"b", "two", "finished", at(2025, 3, 4, 12, 0)},
        {"y", "yesterday", "finished", at(2025, 3, 3, 23, 59)},
        {"e", "ended", "ended", at(2025, 3, 4, 9, 0)},
        {"w", "working", "working", at(2025, 3, 4, 9, 0)},
    };
    const auto done = Data::finishedToday(records, now);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done.at("a").title, "later");
    EXPECT_EQ(done.at("b").title, "two");  // equal ends: the later line
}

TEST(TodayHomeDataTest, HistoryWordsEachSourceAndSortsNewestFirst) {
    const double now = at(2025, 2, 3, 10, 0);
    const std::vector<VelmorSessionRecord> records = {{"s1", "Title one", "failed", at(2025, 2, 3, 9, 0)},
                                                      {"s2", "Title two", "finished", at(2025, 2, 3, 8, 0)}};
    // The run at 11:00 lies after now and the job without a run has no time to sort by, so neither
    // appears.
    const std::vector<VelmorScheduledJob> jobs = {
        job("nightly_check", iso(at(2025, 2, 3, 9, 0)), 2),
        job("tidy-up", iso(at(2025, 2, 3, 7, 0))),
        job("later-today", iso(at(2025, 2, 3, 11, 0))),
        job("no-run", std::nullopt),
        job("remind-x", iso(at(2025, 2, 3, 6, 0)), std::nullopt, "remind"),
    };
    // A point may lie one minute ahead of now but not two: at 10:00, 10:01 is kept and 10:02
    // dropped. "9:5" is read as 09:05 and "at:9:30" as 09:30, while a bare hour, a time with
    // seconds and hour 24 are refused.
    const std::vector<VelmorTodayWords::Point> points = {
        {"10:01", "soon"}, {"10:02", "too far"}, {"9:5", "early"}, {"24:00", "bad"},
        {"9", "bad"},      {"9:30:15", "bad"},   {"nine", "bad"},  {"at:9:30", "half past"}};
    // The first map replaces a session's title with its board name; the second adds detail after a
    // colon. s2 has no board name and an empty detail, so it keeps its own title and gets no
    // colon.
    const auto events = Data::history(records, {{"s1", "Board name"}}, {{"s1", "Tests failed"}, {"s2", ""}},
                                      jobs, points, now, 20);
    std::vector<std::string> texts;
    for (const auto& e : events) texts.push_back(e.text + " [" + VelmorHomeEvent::raw(e.tag) + "]");
    // The expected words are taken from plainName itself, so the check is that a reminder shows
    // that name as it is, without the "ran" an ordinary job gets.
    const auto reminder = job("remind-x", std::nullopt, std::nullopt, "remind").plainName();
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "soon [Velmor]",
                         "half past [Velmor]",
                         "early [Velmor]",
                         "Board name stopped on an error: Tests failed [Claude Code]",
                         "Nightly check did not finish [Scheduled]",
                         "Title two finished [Claude Code]",
                         "Tidy up ran [Scheduled]",
                         reminder + " [Reminder]",
                     }));
    // The indexes below follow the sorted list above. At 09:00 the failed session stands before
    // the failed job, because sessions are gathered first.
    EXPECT_EQ(events[3].state, VelmorAliveState::Failed);
    EXPECT_EQ(events[4].state, VelmorAliveState::Failed);
    EXPECT_EQ(events[5].state, VelmorAliveState::Done);
    // Without an exit code the home does not claim success: neither the tidy-up run nor the
    // reminder has a state.
    EXPECT_FALSE(events[6].state.has_value());
    EXPECT_FALSE(events[7].state.has_value());
    // A session's turn names its session, so the home keeps its row while the turn's words change.
    EXPECT_EQ(events[3].session, "s1");
    EXPECT_EQ(events[5].session, "s2");
    // Points, jobs and reminders must leave the session empty, or the home would take them for a
    // session's turn.
    for (std::size_t i : {0, 4, 6, 7}) EXPECT_EQ(events[i].session, "") << i;
}

TEST(TodayHomeDataTest, HistoryKeepsGatheringOrderAtEqualTimesAndCutsAtTheLimit) {
    const double now = at(2025, 2, 3, 12, 0);
    const double nine = at(2025, 2, 3, 9, 0);
    // All three events fall at 09:00, so only the order of gathering separates them: sessions,
    // then jobs, then points. A sort that did not preserve the order of equals could shuffle them
    // between runs.
    const auto events = Data::history({{"s", "S", "finished", nine}}, {}, {}, {job("j", iso(nine))},
                                      {{"09:00", "p"}}, now, 8);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].tag, VelmorHomeEvent::Tag::ClaudeCode);
    EXPECT_EQ(events[1].tag, VelmorHomeEvent::Tag::Scheduled);
    EXPECT_EQ(events[2].tag, VelmorHomeEvent::Tag::Velmor);

    std::vector<VelmorTodayWords::Point> many;
    // The points run from 0:00 to 11:00, oldest first. The limit must be applied after sorting: of
    // twelve, the eight newest are p11 down to p4, whereas cutting first would keep p0 to p7.
    for (int i = 0; i < 12; ++i) many.push_back({std::to_string(i) + ":00", "p" + std::to_string(i)});
    const auto cut = Data::history({}, {}, {}, {}, many, now, 8);
    ASSERT_EQ(cut.size(), 8u);
    EXPECT_EQ(cut.front().text, "p11");
    EXPECT_EQ(cut.back().text, "p4");
}

// The calendar's meetings of today join the day: those begun, and those starting within the hour
// (a meeting nine minutes ahead is what the person most needs to see); later ones and other days'
// stay out.
TEST(TodayHomeDataTest, HistoryShowsTodaysMeetingsUpToAnHourAhead) {
    const double now = at(2025, 2, 3, 10, 0);
    // The hour ahead includes its last minute: at 10:00 a meeting at 11:00 is shown and one at
    // 11:01 is not.
    const std::vector<VelmorHomeMeeting> meetings = {
        {at(2025, 2, 3, 9, 50), "Design review"}, {at(2025, 2, 3, 10, 9), "Budget call"},
        {at(2025, 2, 3, 11, 0), "On the hour"},   {at(2025, 2, 3, 11, 1), "Lunch with Sam"},
        {at(2025, 2, 2, 15, 0), "Yesterday"},     {at(2025, 2, 4, 9, 0), "Tomorrow"}};
    // Meetings are sorted together with the other sources rather than put on top, so the 9:55
    // point lands between the meetings at 10:09 and 9:50.
    const auto events = Data::history({}, {}, {}, {}, {{"9:55", "Coffee"}}, now, 8, meetings);
    std::vector<std::string> texts;
    for (const auto& e : events) texts.push_back(e.text + " [" + VelmorHomeEvent::raw(e.tag) + "]");
    EXPECT_EQ(texts, (std::vector<std::string>{"On the hour [Calendar]", "Budget call [Calendar]",
                                               "Coffee [Velmor]", "Design review [Calendar]"}));
    EXPECT_EQ(VelmorHomeEvent::tagFrom("Calendar"), VelmorHomeEvent::Tag::Calendar);
}

TEST(TodayHomeDataTest, LastRunWithoutSecondsIsRead) {
    // Missing seconds count as zero. The offset is still required to be read after the shorter
    // time, as both forms must give one instant.
    EXPECT_EQ(Data::lastRun("2025-02-03T09:30+01:00"), Data::lastRun("2025-02-03T09:30:00+01:00"));
    EXPECT_TRUE(Data::lastRun("2025-02-03T09:30Z").has_value());
    EXPECT_FALSE(Data::lastRun("2025-02-03T09:30:00.5Z").has_value());
    EXPECT_FALSE(Data::lastRun("yesterday").has_value());
}

TEST(TodayHomeDataTest, GreetingFollowsTheHourAndATrimmedName) {
    // Each pair sits on either side of a change: morning starts at 5:00, afternoon at 12:00 and
    // evening at 17:00. Evening runs on through the night, so 4:59 still belongs to it.
    struct Case {
        int h, mi;
        const char* word;
    } cases[] = {{4, 59, "Good evening"},   {5, 0, "Good morning"},     {11, 59, "Good morning"},
                 {12, 0, "Good afternoon"}, {16, 59, "Good afternoon"}, {17, 0, "Good evening"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Data::greeting(std::nullopt, at(2025, 3, 4, c.h, c.mi)), c.word) << c.h << ":" << c.mi;
    }
    // A name of blanks only is treated as no name, so the greeting has no dangling comma.
    EXPECT_EQ(Data::greeting("   ", at(2025, 3, 4, 9, 0)), "Good morning");
    EXPECT_EQ(Data::greeting("  Ada \n", at(2025, 3, 4, 9, 0)), "Good morning, Ada");
}

TEST(TodayHomeDataTest, NextLineSaysTodayTomorrowOrTheDate) {
    const double now = at(2025, 2, 3, 9, 0);
    EXPECT_EQ(Data::next("Morning", at(2025, 2, 3, 18, 5), now), "Morning at 18:05");
    // Tomorrow means the next calendar day, although 07:00 is only 22 hours away. From the day
    // after that the date is written out.
    EXPECT_EQ(Data::next("Morning", at(2025, 2, 4, 7, 0), now), "Morning tomorrow at 07:00");
    EXPECT_EQ(Data::next("Morning", at(2025, 2, 6, 7, 0), now), "Morning on Thu 6 Feb at 07:00");
}

TEST(TodayHomeDataTest, WeekdayIsInEnglish) {
    // The expected words are fixed English, so day and month names that followed the machine's
    // language would fail here on a machine set to another.
    EXPECT_EQ(Data::weekday(at(2025, 3, 4, 12, 0)), "Tuesday 4 March");
}

TEST(TodayHomeDataTest, EventIdentityWritesSecondsWithAFraction) {
    // The identity joins time, tag and text with bars. Whole seconds keep a ".0", so the same
    // moment has one spelling whether or not it has a fraction.
    EXPECT_EQ((VelmorHomeEvent{1700000000, "x", VelmorHomeEvent::Tag::Reminder, std::nullopt}).identity(),
              "1700000000.0|Reminder|x");
    EXPECT_EQ((VelmorHomeEvent{1.5, "y", VelmorHomeEvent::Tag::ClaudeCode, std::nullopt}).identity(),
              "1.5|Claude Code|y");
    EXPECT_EQ(VelmorHomeEvent::tagFrom("Claude Code"), VelmorHomeEvent::Tag::ClaudeCode);
    // Tag names are matched with their exact capitals; anything else gives no tag rather than a
    // default.
    EXPECT_FALSE(VelmorHomeEvent::tagFrom("claude code").has_value());
}

// Gives each test its own directory and log path, removed afterwards, plus a clock that stands
// still until the test moves it. The models capture the fixture and read m_now through it, so a
// change to m_now is seen at the next call without waiting in real time.
class TodayHomeModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velmor-home-model-XXXXXX";
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a string literal.
        m_dir = ::mkdtemp(tmpl);
        m_path = m_dir + "/terminal-sessions.jsonl";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    // Replaces the whole file. The stream is a temporary that closes at the end of the statement,
    // so the text is on disk before the model reads it.
    void write(const std::string& text) { std::ofstream(m_path, std::ios::binary | std::ios::trunc) << text; }

    std::string m_dir;
    std::string m_path;
    double m_now = 1000;
};

// An unforced refresh soon after a read keeps the old records: at 1.9 seconds the second line is
// still unseen, and only the forced refresh brings it in. The signal follows changes in the
// records, not reads, so three changes are counted: one record, two records, and none once the
// file is gone.
TEST_F(TodayHomeModelTest, UnforcedReadsWithinTwoSecondsReadOnce) {
    VelmorTodayHomeModel model(m_path, [this] { return m_now; });
    QSignalSpy changed(&model, &VelmorTodayHomeModel::recordsChanged);
    write(line("a", "finished", 5));
    model.refresh(false);
    EXPECT_EQ(model.records().size(), 1u);
    write(line("a", "finished", 5) + line("b", "finished", 6));
    m_now += 1.9;
    model.refresh(false);
    EXPECT_EQ(model.records().size(), 1u);
    model.refresh(true);
    EXPECT_EQ(model.records().size(), 2u);
    m_now += 2.0;
    model.refresh(false);  // the same lines: nothing published
    EXPECT_EQ(changed.count(), 2);
    std::filesystem::remove(m_path);
    model.refresh(true);
    EXPECT_TRUE(model.records().empty());
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(TodayHomeModelTest, ALongLogIsReadFromItsTailAndTheCutLineSkipped) {
    std::string log;
    int n = 0;
    // The log must outgrow the tail by a clear margin; otherwise the model would read all of it
    // and no line would be cut.
    while (log.size() < VelmorTodayHomeModel::kTailBytes + 5000) {
        log += line("s" + std::to_string(n), "finished", n);
        ++n;
    }
    write(log);
    VelmorTodayHomeModel model(m_path, [this] { return m_now; });
    model.refresh(true);
    ASSERT_FALSE(model.records().empty());
    EXPECT_EQ(model.records().back().session, "s" + std::to_string(n - 1));
    EXPECT_LT(model.records().size(), static_cast<std::size_t>(n));
    // Every record read is whole: the line cut by the tail's start is not among them.
    std::size_t whole = 0;
    // Writing each record out again gives the length of its original line, as the log was built by
    // the same helper without titles. If the total exceeded the tail, some record would have come
    // from outside it.
    for (const auto& r : model.records()) whole += line(r.session, r.state, r.end).size();
    EXPECT_LE(whole, VelmorTodayHomeModel::kTailBytes);
}

// The sessions finished today follow each added line without a pass over every record, and are
// what a pass would give: after each line, on a new day, after a trim and after a read.
TEST_F(TodayHomeModelTest, SessionsFinishedTodayFollowTheAddedLines) {
    const double today = at(2025, 3, 4, 15, 0);
    write(line("a", "finished", at(2025, 3, 4, 9, 0), "first") + line("y", "finished", at(2025, 3, 3, 9, 0)));
    VelmorTodayHomeModel model(m_path, [this] { return m_now; });
    model.load();
    ASSERT_EQ(model.finishedToday(today), Data::finishedToday(model.records(), today));
    // One pass has been made by now to set up the day. The loop below requires this count to stay
    // at 1, which proves the added lines are merged one at a time.
    ASSERT_EQ(model.gatherings(), 1);
    // The rows build on each other, so aTitle is what holds after all lines so far. "later"
    // survives the 10:00 turn, then gives way to "same", which has an equal end but is the later
    // line.
    struct Case {
        const char* what;
        std::string line;
        const char* aTitle;  // the title of a's turn the home shows after it
    } cases[] = {
        {"a later turn of a", line("a", "failed", at(2025, 3, 4, 11, 0), "later"), "later"},
        {"an older turn of a, written late", line("a", "finished", at(2025, 3, 4, 10, 0), "older"), "later"},
        {"a turn of a at the same end", line("a", "finished", at(2025, 3, 4, 11, 0), "same"), "same"},
        {"a new session", line("b", "finished", at(2025, 3, 4, 12, 0)), "same"},
        {"yesterday's turn", line("c", "finished", at(2025, 3, 3, 23, 0)), "same"},
        {"a turn still working", line("d", "working", at(2025, 3, 4, 12, 0)), "same"},
        {"an ended session", line("e", "ended", at(2025, 3, 4, 12, 0)), "same"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.add(c.line);
        const auto& kept = model.finishedToday(today);
        EXPECT_EQ(kept, Data::finishedToday(model.records(), today));
        ASSERT_TRUE(kept.count("a"));
        EXPECT_EQ(kept.at("a").title, c.aTitle);
        EXPECT_EQ(model.gatherings(), 1) << "a line made a pass over every record";
    }
    const double tomorrow = at(2025, 3, 5, 9, 0);
    model.add(line("t", "finished", at(2025, 3, 5, 8, 0)));
    EXPECT_EQ(model.finishedToday(tomorrow), Data::finishedToday(model.records(), tomorrow));
    EXPECT_EQ(model.finishedToday(tomorrow).size(), 1u);
    // Asking for another day cannot reuse the kept sessions, so it costs one more pass; the
    // repeated question for the same day costs none.
    EXPECT_EQ(model.gatherings(), 2);

    // Trimmed records leave the sessions finished today as they leave the records.
    for (std::size_t i = 0; i < VelmorTodayHomeModel::kMaxRecords; ++i)
        model.add(line("x" + std::to_string(i % 50), "working", at(2025, 3, 5, 8, 30)));
    EXPECT_EQ(model.finishedToday(tomorrow), Data::finishedToday(model.records(), tomorrow));
    // The finished turn "t" was added before kMaxRecords working lines, so trimming has pushed it
    // out, and working lines do not count as finished.
    EXPECT_TRUE(model.finishedToday(tomorrow).empty());

    write(line("r", "finished", at(2025, 3, 5, 7, 0)));
    model.refresh(true);
    EXPECT_EQ(model.finishedToday(tomorrow), Data::finishedToday(model.records(), tomorrow));
    EXPECT_EQ(model.finishedToday(tomorrow).count("r"), 1u);
}

}  // namespace
}  // namespace velmor
