/*
 * Runs the log writer against real files in a temporary folder and checks the bytes, sizes and
 * permissions it leaves there. Each test that reads the log calls flush after append, since only
 * then is the entry sure to be in the file. An entry is a 19-character time, a space, the escaped
 * text and a newline, which is why the checks cut at 19 or 20. The later tests disturb the file
 * between appends, by size, by a full disk or by removal, and look at what the next append makes
 * of it.
 */
#include "Velmor/core/AppLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using velmor::AppLogWriter;

namespace {

class AppLogTest : public ::testing::Test {
protected:
    // A missing file reads as empty, and substr(19) on that throws, so a log that was never
    // written fails the test.
    std::string read(const std::string& name = "qd.log") {
        std::ifstream in(logs + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Keeps the permission bits and drops the file type. If stat fails, the zeroed struct gives 0,
    // which matches no expected mode.
    static unsigned mode(const std::string& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

    velmor::test::TempFolder temp{"velmor-applog"};
    // Uses temp, so it must be declared after it. The folder is not created here: making it is the
    // writer's work.
    const std::string logs = temp.path() + "/logs";
};

}  // namespace

TEST(AppLogText, EscapesOnlyControlScalars) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\nb\tc", "a\\u000Ab\\u0009c"},
        {"cr\r", "cr\\u000D"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"del\x7f", "del\\u007F"},
        {"back\\slash", "back\\slash"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"\xc2\x85 next-line stays", "\xc2\x85 next-line stays"},
    };
    for (const auto& c : cases) EXPECT_EQ(velmor::escapedForLog(c.in), c.out) << c.in;
}

// Only a dot inside the last path component starts an extension: a leading dot, as in .hidden, or
// one in a folder name, as in x.d, does not.
TEST(AppLogText, LoggedPathNamesOnlyTheKind) {
    EXPECT_EQ(velmor::loggedPath("/x/notes/plan.md"), "a .md file");
    EXPECT_EQ(velmor::loggedPath("/x/notes/README"), "a file");
    EXPECT_EQ(velmor::loggedPath("/x/.hidden"), "a file");
    EXPECT_EQ(velmor::loggedPath("/x.d/file"), "a file");
}

TEST_F(AppLogTest, FirstEntryMakesPrivateFolderAndFileWithOneLine) {
    AppLogWriter writer(logs);
    writer.append("qd.log", "Velmor: hello\nworld", "yyyy-MM-dd HH:mm:ss");
    writer.flush();
    EXPECT_EQ(mode(logs), 0700u);
    EXPECT_EQ(mode(logs + "/qd.log"), 0600u);
    std::string text = read();
    // Stops the test on a wrong size, as the cuts below rely on the 20 characters before the text.
    ASSERT_EQ(text.size(), 20u + std::string("Velmor: hello\\u000Aworld\n").size()) << text;
    EXPECT_EQ(text.substr(4, 1), "-");
    EXPECT_EQ(text.substr(19), " Velmor: hello\\u000Aworld\n");
}

TEST_F(AppLogTest, ALogThatCannotBeWrittenSaysSoOnceOnStandardError) {
    // A plain file in the folder's place makes creating logs beneath it fail, whatever rights the
    // user has.
    std::ofstream(temp.path() + "/blocked") << "a file where the folder should be";
    testing::internal::CaptureStderr();
    {
        AppLogWriter writer(temp.path() + "/blocked/logs");
        writer.append("qd.log", "one", "yyyy");
        writer.append("qd.log", "two", "yyyy");
        writer.flush();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("Velmor: the log cannot be written"), 0u) << said;
    // The search starts past the first message, so a second one, for "two" or from the writer's
    // end, would be found.
    EXPECT_EQ(said.find("Velmor:", 1), std::string::npos) << said;
}

TEST_F(AppLogTest, RestartsOnceTheFileReachedTheLimit) {
    fs::create_directories(logs);
    {
        std::ofstream out(logs + "/qd.log", std::ios::binary);
        // One byte short of the limit, the file still takes the next entry and grows past it. The
        // size is judged before a write, so it is the entry after that which starts the file over.
        out << std::string(velmor::kAppLogLimitBytes - 1, 'x');
    }
    AppLogWriter writer(logs);
    writer.append("qd.log", "appended", velmor::kAppLogPattern);
    writer.flush();
    EXPECT_GE(fs::file_size(logs + "/qd.log"), velmor::kAppLogLimitBytes);
    writer.append("qd.log", "fresh", velmor::kAppLogPattern);
    writer.flush();
    std::string text = read();
    EXPECT_EQ(text.substr(19), " fresh\n");
    EXPECT_EQ(mode(logs + "/qd.log"), 0600u);
}

TEST_F(AppLogTest, OversizedFileFromAnEarlierRunIsReplaced) {
    fs::create_directories(logs);
    {
        std::ofstream out(logs + "/qd.log", std::ios::binary);
        out << std::string(2 * velmor::kAppLogLimitBytes, 'x');
    }
    AppLogWriter writer(logs);
    writer.append("qd.log", "first of run", velmor::kAppLogPattern);
    writer.flush();
    EXPECT_EQ(read().substr(19), " first of run\n");
}

// A disk that fills mid-line leaves no torn line for the next entry to run into; one that fills
// while the log restarts keeps the old log whole.
TEST_F(AppLogTest, AFullDiskLosesNoLineAlreadyWritten) {
    AppLogWriter writer(logs);
    writer.append("qd.log", "one", velmor::kAppLogPattern);
    writer.flush();
    const auto written = fs::file_size(logs + "/qd.log");
    {
        // "one" makes a line of 24 bytes, so the limit is 32 and only 8 of the next line's 52
        // bytes fit. Those 8 must be gone before "three" is written.
        velmor::test::FileSizeLimit full(written + 8);
        writer.append("qd.log", "a line the disk has no room for", velmor::kAppLogPattern);
        writer.flush();
    }
    writer.append("qd.log", "three", velmor::kAppLogPattern);
    writer.flush();
    const std::string text = read();
    // The line for "three" is two bytes longer than that for "one": 24 + 26 = 50, with nothing
    // left of the line between.
    ASSERT_EQ(text.size(), 2 * written + 2) << text;
    EXPECT_EQ(text.substr(19, written - 19), " one\n");
    EXPECT_EQ(text.substr(written + 19), " three\n");

    {
        std::ofstream out(logs + "/qd.log", std::ios::binary | std::ios::app);
        out << std::string(velmor::kAppLogLimitBytes, 'x');
    }
    const auto full = fs::file_size(logs + "/qd.log");
    AppLogWriter next(logs);  // a later run, which finds the log past its limit
    {
        velmor::test::FileSizeLimit noRoom(8);
        next.append("qd.log", "restarting", velmor::kAppLogPattern);
        next.flush();
    }
    // The same size as before shows that the old log is not emptied until the new line has found
    // room.
    EXPECT_EQ(fs::file_size(logs + "/qd.log"), full);
    next.append("qd.log", "restarted", velmor::kAppLogPattern);
    next.flush();
    EXPECT_EQ(read().substr(19), " restarted\n");
}

TEST_F(AppLogTest, ConcurrentCallersKeepWholeLinesInCallOrderPerThread) {
    AppLogWriter writer(logs);
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each line has 64 characters plus the digits of its number, about 160,000 bytes in
            // all. The count at the end needs that to stay below the limit, as a restart would
            // drop lines.
            for (int i = 0; i < kLines; ++i)
                writer.append("qd.log",
                              "t" + std::to_string(t) + " " + std::to_string(i) + std::string(40, 'z'),
                              velmor::kAppLogPattern);
        });
    for (auto& th : threads) th.join();
    writer.flush();
    std::istringstream in(read());
    std::string line;
    std::vector<int> next(kThreads, 0);
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        std::istringstream fields(line.substr(20));
        std::string tag;
        int n = -1;
        // Reading the number stops at the first z, so "t3 17zzz" gives t3 and 17, and the length
        // check below then proves the padding whole.
        fields >> tag >> n;
        int t = std::stoi(tag.substr(1));
        EXPECT_EQ(n, next[t]) << line;  // in call order for each caller
        next[t] = n + 1;
        EXPECT_EQ(line.size(), 20 + tag.size() + 1 + std::to_string(n).size() + 40);
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(AppLogTest, FileDeletedByAnotherProcessIsStartedAgain) {
    AppLogWriter writer(logs);
    writer.append("qd.log", "one", velmor::kAppLogPattern);
    writer.flush();
    // A writer that went on with a file it still held open would put "two" into the removed one,
    // and the read below would find nothing.
    fs::remove(logs + "/qd.log");
    writer.append("qd.log", "two", velmor::kAppLogPattern);
    writer.flush();
    EXPECT_EQ(read().substr(19), " two\n");
    EXPECT_EQ(mode(logs + "/qd.log"), 0600u);
}
