#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string_view>
#include <thread>

#include "tests/helper/guard/GuardTestSupport.h"
#include "velmor_helper/guard/FileProjectStore.h"
#include "velmor_helper/records/HostRecord.h"
#include "velmor_helper/records/RecordLine.h"

namespace velmor {
namespace {

// A process killed at any moment while it saves projects.json and appends to the spend record
// leaves a store that loads and a record whose lines all read, but for at most one torn line per
// kill, closed by the next append.
TEST(KilledWriters, LeaveAStoreThatLoadsAndARecordOfWholeLines) {
    test::TempFolder dir;
    const std::string storePath = dir / "projects.json";
    const std::string recordFolder = dir.folder("record");
    std::mt19937 random(11);
    for (int round = 0; round < 12; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto store = FileProjectStore::open(storePath);
            auto record = HostRecord::over(recordFolder);
            if (!store || !record) ::_exit(3);
            for (int i = 0;; ++i) {
                store->addPlace("/p" + std::to_string(i % 7), "host" + std::to_string(i) + ".example");
                RecordLine line;
                auto stamp = HostRecord::stamp(std::chrono::system_clock::now());
                line.at = stamp.at;
                line.day = stamp.day;
                line.month = stamp.month;
                line.event = "turn";
                line.costUSD = 0.01;
                line.note = std::string(3000 + i % 5000, 'n');
                (void)record->append(line);
            }
        }
        // Real time: the kill lands at a random moment of the writes, which is the point.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 120));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " ended by itself: " << status;

        // A writer killed before its first save leaves no store yet; one that saved leaves one that loads.
        if (std::filesystem::exists(storePath)) {
            ASSERT_TRUE(FileProjectStore::load(storePath)) << "round " << round;
        }
        HostRecord record(recordFolder + "/record.jsonl");
        auto read = record.lines();
        ASSERT_TRUE(read.status.isOk());
        std::ifstream in(record.file(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(read.bytes, text.size());
        if (text.empty()) continue;
        // A kill can land inside the kernel's copy of a long line (a write is cut between pages when
        // its writer is killed), so each kill may leave one torn line. The next append closes it on
        // a line of its own: a torn line never runs into a record, and every other line reads.
        std::size_t torn = 0, whole = 0;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            const std::string_view one = std::string_view(text).substr(
                start, end == std::string::npos ? std::string::npos : end - start);
            if (RecordLine::fromText(one)) {
                ++whole;
            } else {
                ++torn;
                EXPECT_EQ(one.find('{', 1), std::string_view::npos)
                    << "round " << round << ": a torn line ran on";
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        EXPECT_LE(torn, std::size_t(round + 1)) << "round " << round << ": more torn lines than kills";
        EXPECT_EQ(read.lines.size(), whole) << "round " << round << ": a whole line does not read";
    }
    EXPECT_GT(HostRecord(recordFolder + "/record.jsonl").lines().lines.size(), 12u);
    EXPECT_FALSE(FileProjectStore::load(storePath)->toJson().dump().empty());
    // Nothing was ever moved aside as unreadable.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("projects.json.bad"), std::string::npos);
}

}  // namespace
}  // namespace velmor
