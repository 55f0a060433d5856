/*
 * Checks a spending record kept as one JSON line per event in a private file, and the folder
 * handling beneath it. Small builders make the lines, which then go one of two ways: through
 * append() into a real file in a temporary folder and back out of lines(), or as plain vectors
 * into charge(), counted(), launches() and lastSession(), which need no file. Order within those
 * vectors matters, because the cost of a newly reported total depends on the lines before it. Disk
 * failures come in through useCalls(), which is given an empty set before the record is expected
 * to work again.
 */
#include "velmor_helper/records/HostRecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>

#include "shared/json/WireJson.h"
#include "tests/helper/guard/GuardTestSupport.h"
#include "tests/support/FaultyFiles.h"
#include "velmor_helper/records/HostFiles.h"

namespace velmor {
namespace {

using test::TempFolder;

// The stamp and the month are both cut from the day, so the three agree: "2026-03-02" gives
// "2026-03-02T10:00:00Z" and "2026-03". A test that needs another stamp overwrites it afterwards.
RecordLine hostRecordLine(std::string event, std::string day = "2026-03-02") {
    RecordLine l;
    l.at = day + "T10:00:00Z";
    l.day = day;
    l.month = day.substr(0, 7);
    l.event = std::move(event);
    return l;
}

// Cost and session total are separate optionals: a turn may carry a cost without a running total,
// or neither, as the failed turn in ChargeCases does.
RecordLine turn(std::string session, std::optional<double> cost, std::optional<double> total = std::nullopt,
                std::string status = "done") {
    RecordLine l = hostRecordLine("turn");
    l.session = std::move(session);
    l.costUSD = cost;
    l.sessionTotalUSD = total;
    l.status = std::move(status);
    return l;
}

// Leaves the session total empty, so charge() finds no reported total here and has to look further
// back for one.
RecordLine standIn(std::string session, double cost, std::string status = "stopped") {
    RecordLine l = turn(std::move(session), cost, std::nullopt, std::move(status));
    l.standIn = true;
    return l;
}

// Reads in binary so that sizes and contents compare byte for byte. A file that is empty or cannot
// be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(HostRecord, AppendsWholeLinesAndReadsThemBack) {
    TempFolder dir;
    auto record = HostRecord::over(dir / "record");
    ASSERT_TRUE(record);
    auto empty = record->lines();
    EXPECT_TRUE(empty.status.isOk());
    EXPECT_TRUE(empty.lines.empty());

    RecordLine first = turn("s1", 0.4, 0.4);
    first.folder = "/p/a";
    EXPECT_TRUE(record->append(first));
    struct stat status {};
    ASSERT_EQ(::stat(record->file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // rfind() from position 0 can match only at the very start, so this is a prefix check. It also
    // pins the alphabetical key order: at, cost_usd, day.
    EXPECT_EQ(slurp(record->file()).rfind(R"({"at":"2026-03-02T10:00:00Z","cost_usd":0.4,"day":)", 0), 0u);
    EXPECT_NE(slurp(record->file()).find("\"/p/a\""), std::string::npos);  // "/" unescaped

    {
        // The enclosing block closes the stream, which puts the torn bytes in the file before the
        // next append looks at it. They end without a line break.
        std::ofstream torn(record->file(), std::ios::app);
        torn << R"({"at":"x","day":)";  // a writer killed mid-hostRecordLine
    }
    RecordLine second = hostRecordLine("launch");
    EXPECT_TRUE(record->append(second));
    auto read = record->lines();
    // Had the second line been written straight after the torn part, the two would form one
    // unreadable line and only the first would come back.
    EXPECT_EQ(read.lines, (std::vector<RecordLine>{first, second}));
    // The byte count covers the whole file as it stands, not just the lines that could be read.
    EXPECT_EQ(read.bytes, slurp(record->file()).size());
}

// The append fails at each of its calls and at every byte of its line: the failure comes back with
// its cause and the record keeps what it held; once the disk is back the next line follows whole.
// A cut that cannot even be taken back leaves a torn part that no line is glued to.
TEST(HostRecord, AnAppendThatFailsAnywhereLeavesTheRecordAsItWas) {
    const RecordLine second = turn("s2", 0.2, 0.6);
    // One byte more than the JSON for the line break, so the cuts also cover a line that is
    // complete except for its end.
    const std::size_t lineBytes = wire::encode(second.toJson()).size() + 1;
    std::vector<test::FileFault> faults = test::FileFault::writesCut(lineBytes);
    faults.push_back({.name = "open, disk full", .open = true});
    faults.push_back({.name = "open, denied", .open = true, .error = EACCES});
    // Here the clean-up fails as well, so a part of the line can stay behind: nothing, seven bytes
    // or half of it.
    for (std::size_t room : {std::size_t(0), std::size_t(7), lineBytes / 2})
        faults.push_back({.name = "write cut after " + std::to_string(room) + ", trim fails",
                          .writeRoom = room,
                          .trim = true});
    for (const test::FileFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        TempFolder dir;
        auto record = HostRecord::over(dir / "record");
        ASSERT_TRUE(record);
        ASSERT_TRUE(record->append(turn("s1", 0.4, 0.4)));
        const std::string before = slurp(record->file());

        record->useCalls(fault.calls());
        EXPECT_EQ(record->append(second), HostFiles::cannotWrite(fault.error));
        // With a failed trim the torn bytes may remain, so only the other faults can promise an
        // identical file. The check on readable lines below holds for both.
        if (!fault.trim) {
            EXPECT_EQ(slurp(record->file()), before);
        }
        ASSERT_EQ(record->lines().lines.size(), 1u);

        record->useCalls({});
        ASSERT_TRUE(record->append(turn("s3", 0.1, 0.1)));
        auto read = record->lines();
        ASSERT_EQ(read.lines.size(), 2u);
        EXPECT_EQ(read.lines[0].session, "s1");
        EXPECT_EQ(read.lines[1].session, "s3");
    }
}

TEST(HostRecord, RefusesARecordThatIsALinkOrNotPrivate) {
    TempFolder dir;
    auto record = HostRecord::over(dir / "record");
    ASSERT_TRUE(record);
    dir.write("elsewhere.jsonl", "");
    ASSERT_EQ(::symlink((dir / "elsewhere.jsonl").c_str(), record->file().c_str()), 0);
    // ELOOP is what open() reports when told not to follow a link and the path is one. The target
    // stays empty, which shows that nothing was written through the link.
    EXPECT_EQ(record->append(hostRecordLine("launch")), HostFiles::cannotWrite(ELOOP));
    EXPECT_EQ(record->lines().status, HostFiles::cannotRead(ELOOP));
    EXPECT_EQ(slurp(dir / "elsewhere.jsonl"), "");

    ::unlink(record->file().c_str());
    dir.write("record/record.jsonl", "");
    ::chmod(record->file().c_str(), 0640);
    // Mode 0640 lets the group read the file. Appending and reading both refuse it rather than
    // narrowing the mode themselves.
    EXPECT_EQ(record->append(hostRecordLine("launch")), HostFiles::notPlain());
    EXPECT_EQ(record->lines().status, HostFiles::notPlain());
    EXPECT_EQ(slurp(record->file()), "");
}

TEST(HostRecord, StandInsCountUntilATotalReplacesThem) {
    // One session on one day: a reported total, a cleanly stopped turn, then a new total.
    std::vector<RecordLine> lines = {turn("s1", 0.4, 0.4), standIn("s1", 0.25)};
    auto charged = HostRecord::charge(1.25, "s1", false, "2026-03-02", lines);
    ASSERT_TRUE(charged);
    EXPECT_NEAR(charged->charge, 0.85, 1e-9);
    EXPECT_NEAR(charged->replaces, 0.25, 1e-9);
    EXPECT_FALSE(charged->whole);
    EXPECT_EQ(charged->note, "replaces the stand-ins of cleanly stopped turns since the last reported total");
    RecordLine settled = turn("s1", charged->charge, 1.25);
    settled.replacesUSD = charged->replaces;
    lines.push_back(settled);
    auto counted = HostRecord::counted(lines);
    // The new line counts as 0.85 - 0.25 = 0.60. All three lines then add up to 0.40 + 0.25 + 0.60
    // = 1.25, exactly the reported total.
    EXPECT_NEAR(counted[2], 0.6, 1e-9);

    // Taking back more than is pending never takes back other lines' money.
    std::vector<RecordLine> greedy = {turn("s2", 0.5), standIn("s2", 0.1), turn("s2", 1.0)};
    // Only 0.1 is pending, so 0.9 is cut down to that: 0.5 + 0.1 + 1.0 - 0.1 = 1.5. Taking the
    // full 0.9 would give 0.7 and eat into the first turn's cost.
    greedy[2].replacesUSD = 0.9;
    auto amounts = HostRecord::counted(greedy);
    EXPECT_NEAR(amounts[0] + amounts[1] + amounts[2], 1.5, 1e-9);
}

TEST(HostRecord, ChargeCases) {
    const std::string day = "2026-03-02";
    // NaN needs its own case because every ordered comparison with it is false, so a plain range
    // check can let it through.
    for (double bad : {1000000.0, -1.0, double(INFINITY), double(NAN)})
        EXPECT_FALSE(HostRecord::charge(bad, "s", false, day, {})) << bad;
    EXPECT_EQ(HostRecord::charge(2.0, std::nullopt, true, day, {}),
              (HostRecord::Charge{2.0, 0, false, std::nullopt}));
    EXPECT_EQ(
        HostRecord::charge(2.0, "s", true, day, {}),
        (HostRecord::Charge{2.0, 0, true, "whole session total: its earlier turns are not in this record"}));
    // The new total of 2.0 is below the earlier 3.0. Subtracting would give -1.0, so the session
    // is taken to have begun counting afresh and the full 2.0 is charged.
    EXPECT_EQ(HostRecord::charge(2.0, "s", false, day, {turn("s", 1.0, 3.0)}),
              (HostRecord::Charge{2.0, 0, false, "the session's total started again; all of it is charged"}));
    auto failed = HostRecord::charge(
        2.0, "s", false, day,
        {turn("s", 1.0, 1.0), standIn("s", 0.3), turn("s", std::nullopt, std::nullopt, "failed: killed")});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->charge, 2.0);
    EXPECT_EQ(failed->replaces, 0);
    EXPECT_TRUE(failed->whole);
}

TEST(HostRecord, SpentLaunchesAndTheSessionToResume) {
    std::vector<RecordLine> lines = {turn("s1", 1.0), standIn("s1", 0.5), hostRecordLine("launch"),
                                     hostRecordLine("launch", "2026-02-27")};
    // An offset of +01:00 makes this 09:00Z. Comparing the stamps as text would wrongly place it
    // at ten o'clock.
    lines[2].at = "2026-03-02T10:00:00+01:00";
    lines[3].at = "not a date";
    const auto at = *HostRecord::readStamp("2026-03-02T12:00:00+02:00");
    // The limit is 10:00Z less one hour, and a launch exactly on it counts. The launch with the
    // unreadable stamp is left out, and so are the two turns, although their time is later.
    EXPECT_EQ(HostRecord::launches(lines, at - std::chrono::hours(1)), 1);  // 09:00Z counts at 09:00Z
    EXPECT_EQ(HostRecord::launches(lines, at), 0);

    RecordLine start = hostRecordLine("start");
    start.talk = "chat-1";
    start.session = "old";
    start.folder = "/p";
    RecordLine handed = hostRecordLine("handed-off");
    handed.talk = "chat-1";
    EXPECT_EQ(HostRecord::lastSession({start}, "chat-1", "/p"), "old");
    EXPECT_EQ(HostRecord::lastSession({start}, "chat-1", "/q"), std::nullopt);
    // A hand-off ends the session for a lookup that names a folder. Without a folder, as in the
    // next check, the same lines still give the old session.
    EXPECT_EQ(HostRecord::lastSession({start, handed}, "chat-1", "/p"), std::nullopt);
    EXPECT_EQ(HostRecord::lastSession({start, handed}, "chat-1"), "old");
}

TEST(HostFiles, MakePrivateNarrowsOwnFoldersAndRefusesLinks) {
    TempFolder dir;
    const std::string open = dir.folder("open");
    ::chmod(open.c_str(), 0755);
    EXPECT_TRUE(HostFiles::makePrivate(open));
    struct stat status {};
    ::stat(open.c_str(), &status);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::symlink(open.c_str(), (dir / "link").c_str()), 0);
    Status refused = HostFiles::makePrivate(dir / "link");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.message(), "link is not the helper's own folder");
    // The parent does not exist and is not created on the way, hence errno 2 (ENOENT). Messages
    // name only the last part of the path.
    EXPECT_EQ(HostFiles::makePrivate(dir / "missing/deeper").message(), "cannot make deeper: errno 2");
}

}  // namespace
}  // namespace velmor
