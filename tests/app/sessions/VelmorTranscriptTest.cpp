/*
 * Checks how a session's transcript, a JSON array of records whose kind stands under "t", is
 * replayed into one summary of steps, last run, prompt, title, final line and time of last work.
 * Several tests start from the same finished turn, append records and replay the whole array
 * again, so the outcome rests on the records and their order. Tool calls and results are joined by
 * id, and a prompt or tool after an end reopens the turn. Time reading is tested on its own
 * against Qt's ISO reading.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <nlohmann/json.hpp>

#include "Velmor/sessions/VelmorTranscript.h"

namespace velmor {
namespace {

using Json = nlohmann::json;

// Shared by the replays and never changed. Its own time is not used as a fallback: records without
// times leave lastWork unset.
const BoardSession kSession = BoardSession::make("s1", "/w/proj", BoardTime{});

// One complete turn, built anew for each caller so that appending to it cannot affect another
// test. The tool and its result share the id "t1", and the text record has no time on purpose.
Json echoTurn() {
    return Json::array({
        {{"t", "prompt"}, {"human", true}, {"text", "Run echo hi"}, {"at", "2026-03-01T10:00:00Z"}},
        {{"t", "tool"},
         {"id", "t1"},
         {"name", "Bash"},
         {"input", {{"command", "echo hi"}}},
         {"at", "2026-03-01T10:00:01.250Z"}},
        {{"t", "result"}, {"id", "t1"}, {"out", "hi\n"}, {"at", "2026-03-01T10:00:02Z"}},
        {{"t", "text"}, {"text", "It printed hi."}},
        {{"t", "end"}, {"at", "2026-03-01T10:00:03+01:00"}},
    });
}

TEST(VelmorTranscript, AFinishedTurnWithARun) {
    const VelmorTranscript::Read read = VelmorTranscript::replay(echoTurn(), kSession);
    ASSERT_EQ(read.activity.steps.size(), 1u);
    EXPECT_EQ(read.activity.steps[0].kind, StepKind::Run);
    EXPECT_TRUE(read.activity.steps[0].done);
    ASSERT_TRUE(read.lastRun);
    EXPECT_EQ(read.lastRun->command, "echo hi");
    // The output "hi\n" gives one line: the closing newline does not add an empty second one.
    EXPECT_EQ(read.lastRun->output, std::vector<std::string>{"hi"});
    EXPECT_EQ(read.lastRun->ok, true);
    EXPECT_TRUE(read.turnEnded);
    EXPECT_EQ(read.finalLine, "It printed hi.");
    EXPECT_EQ(read.activity.prompt, "Run echo hi");
    ASSERT_TRUE(read.lastWork);
    // The "end" record's time, 09:00:03 UTC, is earlier than the result's: the later one stays.
    EXPECT_EQ(*read.lastWork, *VelmorTranscript::readTime("2026-03-01T10:00:02Z"));
}

// Each tail follows a turn that has ended with a run. A new prompt clears both, while a Read tool
// only reopens the turn, since the earlier Bash run is still the last one. Malformed records, such
// as a result with an unknown id, a tool lacking its id or name, or an element that is no object,
// must leave both as they were.
TEST(VelmorTranscript, LaterRecordsChangeTheOutcome) {
    struct Case {
        const char* name;
        Json tail;
        bool ended;
        bool hasRun;
    };
    const Case cases[] = {
        {"a new prompt clears the turn", Json::array({{{"t", "prompt"}, {"human", true}, {"text", "again"}}}),
         false, false},
        {"a tool after the end",
         Json::array({{{"t", "tool"}, {"id", "t2"}, {"name", "Read"}, {"input", {{"file_path", "/w/a"}}}}}),
         false, true},
        {"unknown kinds and bad types change nothing",
         Json::array({{{"t", "weird"}},
                      {{"t", 5}},
                      {{"text", "no kind"}},
                      {{"t", "result"}, {"id", "nope"}, {"out", "x"}},
                      {{"t", "tool"}, {"id", "t3"}},
                      {{"t", "tool"}, {"name", "Bash"}},
                      17,
                      "text"}),
         true, true},
    };
    for (const Case& c : cases) {
        Json records = echoTurn();
        // Added one by one, because pushing the tail as a whole would nest an array as a single
        // record.
        for (const Json& r : c.tail) records.push_back(r);
        const VelmorTranscript::Read read = VelmorTranscript::replay(records, kSession);
        EXPECT_EQ(read.turnEnded, c.ended) << c.name;
        EXPECT_EQ(read.lastRun.has_value(), c.hasRun) << c.name;
    }
}

TEST(VelmorTranscript, FailedAndInterruptedRuns) {
    Json failed = Json::array({
        {{"t", "prompt"}, {"human", true}, {"text", "x"}},
        {{"t", "tool"}, {"id", "t1"}, {"name", "Bash"}, {"input", {{"command", "false"}}}},
        {{"t", "result"}, {"id", "t1"}, {"out", "boom"}, {"error", true}},
    });
    VelmorTranscript::Read read = VelmorTranscript::replay(failed, kSession);
    EXPECT_TRUE(read.activity.steps.at(0).failed);
    EXPECT_EQ(read.lastRun->ok, false);
    // A failed result does not close the turn: there is no end record here.
    EXPECT_FALSE(read.turnEnded);

    // Puts an interrupted result in place of the failed one at index 2. The check asks only that
    // the run is not reported as good, and leaves open how else it is marked.
    failed[2] = {{"t", "result"}, {"id", "t1"}, {"out", "^C"}, {"interrupted", true}};
    read = VelmorTranscript::replay(failed, kSession);
    EXPECT_NE(read.lastRun->ok, true);
}

// The latest title wins. A prompt not marked human is not taken as the person's, so the text comes
// from last-prompt, which also leaves the ended turn ended, unlike a human prompt.
TEST(VelmorTranscript, TitlesPromptsAndTimes) {
    const Json records = Json::array({
        {{"t", "title"}, {"text", "First"}},
        {{"t", "title"}, {"text", "Second"}},
        {{"t", "prompt"}, {"human", false}, {"text", "tool output, not a person"}},
        {{"t", "end"}},
        {{"t", "last-prompt"}, {"text", "What the person asked"}},
    });
    VelmorTranscript::Read read = VelmorTranscript::replay(records, kSession);
    EXPECT_EQ(read.title, "Second");
    EXPECT_EQ(read.activity.prompt, "What the person asked");
    EXPECT_EQ(read.lastWork, std::nullopt);  // no record carried a time
    EXPECT_TRUE(read.turnEnded);

    Json untitled = records;
    untitled.push_back({{"t", "title"}});
    // A title record without text removes the title instead of leaving "Second" in place.
    EXPECT_EQ(VelmorTranscript::replay(untitled, kSession).title, std::nullopt);

    // A record of an unknown kind still moves the clock.
    const Json moved = Json::array({
        {{"t", "unknown"}, {"at", "2026-03-01T08:00:00.5Z"}},
        {{"t", "prompt"}, {"human", true}, {"text", "go"}},
    });
    // The later prompt has no time, and that must not reset what the first record set.
    EXPECT_EQ(VelmorTranscript::replay(moved, kSession).lastWork,
              VelmorTranscript::readTime("2026-03-01T08:00:00.5Z"));

    // Refused are a date alone, a time without a zone, which names no definite instant, a plain
    // word, and a space where the T belongs.
    for (const char* bad : {"2026-03-01", "2026-03-01T08:00:00", "yesterday", "2026-03-01 08:00:00Z"}) {
        EXPECT_EQ(VelmorTranscript::readTime(bad), std::nullopt) << bad;
    }
    const VelmorTranscript::Read empty = VelmorTranscript::replay(Json::array(), kSession);
    EXPECT_FALSE(empty.turnEnded);
    EXPECT_TRUE(empty.activity.steps.empty());
    // A value that is not an array is read as having no records.
    EXPECT_EQ(VelmorTranscript::replay(Json("not records"), kSession).lastRun, std::nullopt);
}

// The fractions check scaling, so .5 must be 500 ms and not 5. The offsets cross a date:
// 2026-12-31T00:00:00+05:30 is 18:30 UTC on the 30th. The 1969 time lies one second before the
// epoch and must come out as -1000 ms.
TEST(VelmorTranscript, TimesReadAsQtReadsThem) {
    // The quick reader must agree with Qt's ISO reading on every form it takes, and leave the
    // rest to Qt.
    for (const char* t : {"2026-03-01T10:00:00Z", "2026-03-01T10:00:00.5Z", "2026-03-01T10:00:00.25Z",
                          "2026-03-01T10:00:00.125Z", "2024-02-29T23:59:59.999Z", "2026-12-31T00:00:00+05:30",
                          "2026-01-01T00:30:00-01:00", "1969-12-31T23:59:59Z", "2000-02-29T12:00:00Z"}) {
        const QDateTime qt = QDateTime::fromString(QString::fromLatin1(t), Qt::ISODateWithMs);
        // Stops on a form Qt itself cannot read, as there would be no meaningful value to compare
        // with.
        ASSERT_TRUE(qt.isValid()) << t;
        EXPECT_EQ(VelmorTranscript::readTime(t), BoardTime(std::chrono::milliseconds(qt.toMSecsSinceEpoch())))
            << t;
    }
    // These must fail in both the quick reader and whatever it leaves to Qt. 2026 is not a leap
    // year, the offset "+0530" lacks its colon, and the last entry has the letter O in the month.
    for (const char* bad : {"2026-02-29T10:00:00Z", "2026-13-01T10:00:00Z", "2026-03-01T25:00:00Z",
                            "2026-03-01T10:60:00Z", "2026-03-01T10:00:00.Z", "2026-03-01T10:00:00+0530",
                            "2026-03-01T10:00:00ZZ", "2026-O3-01T10:00:00Z"}) {
        EXPECT_EQ(VelmorTranscript::readTime(bad), std::nullopt) << bad;
    }
}

TEST(VelmorTranscript, OnlyTheLastTurnsReplyGivesTheFinalLine) {
    Json records = echoTurn();
    records.push_back({{"t", "prompt"}, {"human", true}, {"text", "And again"}});
    records.push_back({{"t", "text"}, {"text", "Done again."}});
    records.push_back({{"t", "end"}});
    // The first turn's "It printed hi." must not show through once a second turn has ended.
    EXPECT_EQ(VelmorTranscript::replay(records, kSession).finalLine, "Done again.");
    // A turn still running after an ended one shows no final line at all.
    records.push_back({{"t", "prompt"}, {"human", true}, {"text", "Third"}});
    const VelmorTranscript::Read running = VelmorTranscript::replay(records, kSession);
    EXPECT_FALSE(running.turnEnded);
    EXPECT_EQ(running.finalLine, std::nullopt);
}

}  // namespace
}  // namespace velmor
