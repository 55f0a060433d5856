#include "velmor_helper/records/RecordTally.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "shared/json/WireJson.h"
#include "tests/helper/guard/GuardTestSupport.h"
#include "velmor_helper/records/HostRecord.h"

namespace velmor {
namespace {

using test::TempFolder;

RecordLine recordTallyLine(std::string event, std::string session, std::optional<double> cost = std::nullopt,
                           std::optional<double> total = std::nullopt) {
    RecordLine l;
    l.at = "2026-03-02T10:00:00Z";
    l.day = "2026-03-02";
    l.month = "2026-03";
    l.event = std::move(event);
    l.talk = "chat-1";
    l.session = std::move(session);
    l.costUSD = cost;
    l.sessionTotalUSD = total;
    if (l.event == "turn") l.status = "done";
    return l;
}

std::string text(const RecordLine& l) {
    return wire::encode(l.toJson()) + "\n";
}

void add(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

// The kept sums must equal a fresh fold of every recordTallyLine the file reads as now.
void expectFresh(HostRecord& record) {
    auto tallied = record.tally();
    ASSERT_TRUE(tallied.status.isOk());
    auto read = record.lines();
    EXPECT_EQ(tallied.bytes, read.bytes);
    EXPECT_EQ(tallied.tally.lines(), read.lines.size());
    EXPECT_TRUE(tallied.tally == RecordTally::of(read.lines));
}

TEST(RecordLineText, DecodesAsTheJsonTreeWould) {
    const char* cases[] = {
        R"({"at":"a","day":"d","month":"m","event":"turn","cost_usd":0.25,"stand_in":true,"talk":"t"})",
        R"({"at":"a","day":"d","month":"m","event":"turn","cost_usd":3,"replaces_usd":18446744073709551615})",
        R"({"at":"a","day":"d","month":"m","event":"x","talk":null,"note":"caf\u00e9 \"q\""})",
        R"({"at":"a","day":"d","month":"m","event":"x","extra":{"deep":[1,{"at":5}]},"session":"s"})",
        R"({"at":"a","day":"d","month":"m","event":"x","session":"s","session":"t"})",  // last wins
        R"({"at":"a","day":"d","month":"m","event":"x","cost_usd":"1","cost_usd":1})",
        R"({"at":"a","day":"d","month":"m","event":"x","cost_usd":1,"cost_usd":"1"})",
        R"({"at":"a","day":"d","month":"m","event":"x","cost_usd":1,"cost_usd":null})",
        R"({"at":"a","day":"d","month":"m"})",                           // no event
        R"({"at":"a","day":"d","month":"m","event":null})",              // required null
        R"({"at":1,"day":"d","month":"m","event":"x"})",                 // wrong type
        R"({"at":"a","day":"d","month":"m","event":"x","talk":["t"]})",  // wrong type
        R"({"at":"a","day":"d","month":"m","event":"x","stand_in":1})",
        R"({"at":"a","day":"d","month":"m","event":"x","cost_usd":true})",
        R"({"at":"a","day":"d","month":"m","event":"x","folder":{}})",
        R"([{"at":"a","day":"d","month":"m","event":"x"}])",
        R"({"at":"a","day":"d","month":"m","event":"x"} trailing)",
        R"({"at":"a","day":"d","month":"m","event":"x")",
        "{\"at\":\"a\",\"day\":\"d\",\"month\":\"m\",\"event\":\"\xff\"}",  // not UTF-8
        R"("just text")",
        "",
    };
    for (const char* c : cases) {
        std::optional<RecordLine> expected;
        if (auto tree = wire::parse(c)) expected = RecordLine::fromJson(*tree);
        EXPECT_EQ(RecordLine::fromText(c), expected) << c;
    }
    std::string deep = R"({"at":"a","day":"d","month":"m","event":"x","n":)";
    for (std::size_t i = 0; i < wire::kMaxJsonDepth; ++i) deep += "[";
    deep += std::string(wire::kMaxJsonDepth, ']') + "}";
    EXPECT_FALSE(RecordLine::fromText(deep));
    EXPECT_FALSE(wire::parse(deep));
}

TEST(RecordTally, ReadsOnlyWhatWasAppendedAndStillMatchesAFullRead) {
    TempFolder dir;
    auto record = HostRecord::over(dir / "record");
    ASSERT_TRUE(record);
    expectFresh(*record);  // no file yet

    ASSERT_TRUE(record->append(recordTallyLine("start", "s1")));
    ASSERT_TRUE(record->append(recordTallyLine("turn", "s1", 0.4, 0.4)));
    expectFresh(*record);
    RecordLine standIn = recordTallyLine("turn", "s1", 0.25);
    standIn.standIn = true;
    standIn.status = "stopped";
    ASSERT_TRUE(record->append(standIn));
    ASSERT_TRUE(record->append(recordTallyLine("launch", "s1")));
    expectFresh(*record);
    // The charge after the read equals the one over every recordTallyLine.
    auto charge = record->tally().tally.charge(1.25, std::string("s1"), false, "2026-03-02");
    EXPECT_EQ(charge,
              HostRecord::charge(1.25, std::string("s1"), false, "2026-03-02", record->lines().lines));
    ASSERT_TRUE(charge);
    EXPECT_DOUBLE_EQ(charge->charge, 0.85);
}

TEST(RecordTally, AnUnendedLastLineCountsUntilItIsEndedOrDamaged) {
    TempFolder dir;
    auto record = HostRecord::over(dir / "record");
    ASSERT_TRUE(record->append(recordTallyLine("turn", "s1", 0.5)));
    expectFresh(*record);

    // A whole recordTallyLine without its recordTallyLine feed reads, and is read again once someone ends it.
    std::string half = text(recordTallyLine("turn", "s2", 0.25));
    half.pop_back();
    add(record->file(), half.substr(0, 20));
    expectFresh(*record);  // a part that does not decode
    add(record->file(), half.substr(20));
    expectFresh(*record);
    EXPECT_EQ(record->tally().tally.lines(), 2u);
    add(record->file(), "\n");
    expectFresh(*record);

    // A torn recordTallyLine at the join: the next append ends it first, so it stays one unreadable
    // recordTallyLine.
    add(record->file(), R"({"at":"x","day":)");
    expectFresh(*record);
    ASSERT_TRUE(record->append(recordTallyLine("turn", "s3", 0.125)));
    expectFresh(*record);
    EXPECT_EQ(record->tally().tally.lines(), 3u);
    EXPECT_DOUBLE_EQ(record->tally().tally.spent("2026-03-02", "2026-03").day, 0.875);
}

TEST(RecordTally, AFileReplacedCutOrRewrittenIsReadAgainFromItsStart) {
    TempFolder dir;
    auto record = HostRecord::over(dir / "record");
    for (double cost : {0.5, 0.25, 0.125}) ASSERT_TRUE(record->append(recordTallyLine("turn", "s1", cost)));
    ASSERT_EQ(record->tally().tally.lines(), 3u);
    const std::string file = record->file();
    std::string whole;
    {
        std::ifstream in(file, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }

    // Rotated: a new, longer file takes the name.
    {
        std::string other = dir / "other.jsonl";
        std::ofstream out(other, std::ios::binary);
        for (double cost : {1.0, 2.0, 3.0, 4.0}) out << text(recordTallyLine("turn", "s9", cost));
        out.close();
        std::filesystem::permissions(
            other, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
    }
    expectFresh(*record);
    EXPECT_DOUBLE_EQ(record->tally().tally.spent("2026-03-02", "2026-03").day, 10.0);

    // Cut shorter in place: the length falls, which is how a reader tells a broken record.
    const auto kept = text(recordTallyLine("turn", "s9", 1.0)).size();
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kept)), 0);
    EXPECT_EQ(record->tally().bytes, kept);
    expectFresh(*record);
    EXPECT_EQ(record->tally().tally.lines(), 1u);

    // Rewritten in place to more than the kept offset: the bytes before it differ.
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << whole << text(recordTallyLine("turn", "s1", 8.0));
    }
    expectFresh(*record);
    EXPECT_DOUBLE_EQ(record->tally().tally.spent("2026-03-02", "2026-03").day, 8.875);

    // Gone: an empty record of length 0.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    auto gone = record->tally();
    EXPECT_TRUE(gone.status.isOk());
    EXPECT_EQ(gone.bytes, 0u);
    EXPECT_EQ(gone.tally.lines(), 0u);
}

TEST(RecordTally, PastTheReadBoundOnlyTheLastBytesCount) {
    TempFolder dir;
    // A bound of 1 MiB takes the same path as the record's own 64 MiB, without reading 64 MiB of
    // lines six times over.
    constexpr std::size_t kLimit = 1024 * 1024;
    HostRecord record(dir / "record.jsonl", kLimit);
    auto padded = [](RecordLine l) {
        l.note = std::string(4000, 'n');
        return l;
    };
    const std::string old = text(padded(recordTallyLine("turn", "old", 0.5)));
    const std::string recent = text(padded(recordTallyLine("turn", "new", 0.25)));
    std::size_t olds = 0, recents = 0;
    {
        std::ofstream out(record.file(), std::ios::binary);
        for (; olds * old.size() < kLimit / 2; ++olds) out << old;
        for (; recents * recent.size() < kLimit / 2 + 4096; ++recents) out << recent;
    }
    std::filesystem::permissions(record.file(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    expectFresh(record);
    auto tallied = record.tally();
    const auto read = record.lines();
    EXPECT_GT(tallied.bytes, kLimit);
    EXPECT_EQ(tallied.tally.talkSpent("chat-1"), RecordTally::of(read.lines).talkSpent("chat-1"));
    // Only the bound's bytes count: the oldest lines are left out, the newest all kept.
    const auto readOld = std::count_if(read.lines.begin(), read.lines.end(),
                                       [](const RecordLine& l) { return l.session == "old"; });
    EXPECT_GT(readOld, 0);
    EXPECT_LT(static_cast<std::size_t>(readOld), olds);
    EXPECT_EQ(read.lines.size() - static_cast<std::size_t>(readOld), recents);
    // Growing past the bound again slides the window on.
    ASSERT_TRUE(record.append(recordTallyLine("turn", "new", 0.25)));
    expectFresh(record);
}

}  // namespace
}  // namespace velmor
