/*
 * Exercises a timeline of dated lines stored as one JSON array: order, cap, reloading, entries it
 * cannot read, wording, and a process killed while adding. Lines go in through add() and reach the
 * file at flush(), or without it, as the kill test relies on. Opening a second timeline on the
 * same folder shows what a new run would see. Each test has its own temporary folder and counts
 * from one fixed moment, so the order of lines does not depend on the real clock.
 */
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Velmor/summary/VelmorTimeline.h"
#include "shared/time/WireDate.h"
#include "tests/support/Eventually.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using VelmorTimelineKind = VelmorTimelineLine::Kind;

// The members build on each other in this order: tmp, then dir, then file. Only the temporary
// folder exists at first, so a test that writes the file itself must create dir before that.
struct TimelineFixture {
    QTemporaryDir tmp;
    std::string dir = tmp.path().toStdString() + "/support/Velmor";
    std::string file = dir + "/velmor-timeline.json";
    std::chrono::system_clock::time_point t0 = std::chrono::system_clock::time_point(1'800'000'000s);
    nlohmann::json onDisk() {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        // Throws on a missing or half-written file, which fails the test.
        return nlohmann::json::parse(s.str());
    }
};

TEST(VelmorTimeline, AddsOncePerIdKeepsOrderAndCaps) {
    TimelineFixture f;
    {
        VelmorTimeline t(f.dir);
        t.add(VelmorTimelineKind::Reminder, " \n\t ", "blank", f.t0);
        EXPECT_TRUE(t.lines().empty());
        t.add(VelmorTimelineKind::Report, "  Weekly  \n", "report-a", f.t0);
        // The id is already taken, so this text is dropped and the line keeps "Weekly".
        t.add(VelmorTimelineKind::Report, "Other text", "report-a", f.t0 + 1s);
        // Has the same moment as the report, so the order of adding decides and it comes after it.
        t.add(VelmorTimelineKind::Care, "second at the same moment", "care-1", f.t0);
        t.add(VelmorTimelineKind::Reminder, "earlier", "r-0", f.t0 - 1h);
        ASSERT_EQ(t.lines().size(), 3u);
        EXPECT_EQ(t.lines()[0].id, "r-0");
        EXPECT_EQ(t.lines()[1].text, "Weekly");
        EXPECT_EQ(t.lines()[2].id, "care-1");
        // With the 3 lines above this makes 603. The cap of 500 drops the oldest 103: those 3 and
        // n-0 to n-99, which leaves n-100 in front.
        for (int i = 0; i < 600; ++i)
            t.add(VelmorTimelineKind::Care, "c", "n-" + std::to_string(i),
                  f.t0 + std::chrono::minutes(i + 1));
        EXPECT_EQ(t.lines().size(), 500u);
        EXPECT_EQ(t.lines().front().id, "n-100");
        // Older than all 500 kept: gone at once, the file written again all the same.
        t.add(VelmorTimelineKind::Care, "ancient", "ancient", f.t0 - 24h);
        EXPECT_EQ(t.lines().front().id, "n-100");
        t.flush();
        const auto disk = f.onDisk();
        ASSERT_EQ(disk.size(), 500u);
        EXPECT_EQ(disk.back()["id"], "n-599");
        EXPECT_EQ(disk.back()["kind"], "care");
    }
    // A new run reads the file back.
    VelmorTimeline again(f.dir);
    EXPECT_EQ(again.lines().size(), 500u);
    // n-599 was added at t0 + 600 minutes, so it is the last line of that moment's day.
    EXPECT_EQ(again.lines(wire::dayKey(f.t0 + 600min)).back().id, "n-599");
    EXPECT_TRUE(again.lines("not a day").empty());
}

TEST(VelmorTimeline, BadEntriesAreSetAsideAndHistoryKept) {
    TimelineFixture f;
    fs::create_directories(f.dir);
    const double at = wire::toWireSeconds(f.t0);
    // Only "good" can be read: "odd" has an unknown kind and "nokey" has no text.
    std::ofstream(f.file) << nlohmann::json::array(
                                 {{{"id", "good"}, {"at", at}, {"kind", "report"}, {"text", "kept"}},
                                  {{"id", "odd"}, {"at", at}, {"kind", "party"}, {"text", "x"}},
                                  {{"id", "nokey"}, {"at", at}, {"kind", "care"}}})
                                 .dump();
    {
        VelmorTimeline t(f.dir);
        ASSERT_EQ(t.lines().size(), 1u);
        t.add(VelmorTimelineKind::Care, "new", "new", f.t0 + 1s);
        t.flush();
    }
    const auto disk = f.onDisk();
    ASSERT_EQ(disk.size(), 2u);
    EXPECT_EQ(disk[0]["id"], "good");
    // Compares the exact text: nlohmann::json writes object keys in alphabetical order, and at + 1
    // is the one second added above.
    EXPECT_EQ(disk[1].dump(),
              R"({"at":)" + nlohmann::json(at + 1).dump() + R"(,"id":"new","kind":"care","text":"new"})");
    int aside = 0;
    for (const auto& e : fs::directory_iterator(f.dir)) {
        // The name goes on after this prefix, so only its start is compared.
        if (e.path().filename().string().rfind("velmor-timeline.json.unread-", 0) == 0) ++aside;
    }
    EXPECT_EQ(aside, 1);
}

TEST(VelmorTimeline, MorningGreetingByHour) {
    const struct {
        int hour, minute;
        const char* greeting;
    } cases[] = {{11, 59, "Good morning."}, {12, 0, "Good afternoon."}, {16, 59, "Good afternoon."},
                 {17, 0, "Good evening."},  {3, 59, "Good evening."},   {4, 0, "Good morning."}};
    for (const auto& c : cases) {
        std::tm local{};
        local.tm_year = 126;
        local.tm_mon = 11;
        local.tm_mday = 16;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        // Lets mktime work out summer time itself, so the hour stays the local one the greeting is
        // chosen by, whatever the time zone.
        local.tm_isdst = -1;
        const VelmorTimelineLine line{"m", std::chrono::system_clock::from_time_t(::mktime(&local)),
                                      VelmorTimelineKind::Morning, "Hi"};
        EXPECT_EQ(VelmorTimeline::words(line), std::string(c.greeting) + " Hi") << c.hour << ":" << c.minute;
    }
    // These kinds take no greeting, so an empty moment is enough.
    EXPECT_EQ(VelmorTimeline::words({"c", {}, VelmorTimelineKind::Care, "as is"}), "as is");
    EXPECT_EQ(VelmorTimeline::words({"r", {}, VelmorTimelineKind::Reminder, "x"}), "A reminder: x");
    EXPECT_EQ(VelmorTimeline::words({"r", {}, VelmorTimelineKind::Report, "x"}), "A report is ready: x");
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// The application killed while it adds lines: the file reads whole, old or new, and the lines
// written before are all still there.
TEST(VelmorTimeline, KilledWhileWritingLosesNothing) {
    TimelineFixture f;
    {
        VelmorTimeline t(f.dir);
        for (int i = 0; i < 50; ++i)
            t.add(VelmorTimelineKind::Care, "kept " + std::to_string(i), "k" + std::to_string(i),
                  f.t0 + std::chrono::seconds(i));
        // The 50 lines must be on disk before the fork, since the child starts from the file.
        t.flush();
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child stays in this branch until it is killed, so it never runs the checks below.
    if (child == 0) {
        // Slow enough to be killed in the middle, few enough to stay under the 500-line cap.
        VelmorTimeline t(f.dir);
        // 50 + 400 = 450 lines, so the cap cannot drop a "k" line and pass for a loss.
        for (int i = 0; i < 400; ++i) {
            t.add(VelmorTimelineKind::Report, "new " + std::to_string(i), "n" + std::to_string(i),
                  f.t0 + std::chrono::hours(1) + std::chrono::seconds(i));
            ::usleep(1000);  // real time: slow enough to be killed in the middle
        }
        ::pause();
    }
    // Kill it once its writes have begun, whatever the machine's load.
    EXPECT_TRUE(test::eventually([&] {
        std::ifstream in(f.file);
        // With false as the last argument a failed parse gives a discarded value instead of
        // throwing; it is not an array, so the check is tried again.
        const auto seen = nlohmann::json::parse(in, nullptr, false);
        // More than 50 means at least one of the child's lines has reached the file.
        return seen.is_array() && seen.size() > 50;
    }));
    ::kill(child, SIGKILL);
    // Waiting for the child's end makes sure nothing writes to the file while it is read below.
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto disk = f.onDisk();
    ASSERT_TRUE(disk.is_array());
    std::set<std::string> ids;
    for (const auto& line : disk) ids.insert(line.at("id").get<std::string>());
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(ids.count("k" + std::to_string(i))) << i;
    EXPECT_GT(ids.size(), 50u);
    VelmorTimeline again(f.dir);
    // Equal sizes show that a new run accepts every entry the killed process left.
    EXPECT_EQ(again.lines().size(), disk.size());
}

}  // namespace
}  // namespace velmor
