/*
 * Checks the helper's log by writing messages through say() and then reading the file, its size
 * and its mode bits from disk. Each test has a temporary folder of its own. The cases cover the
 * shape of a line, the size limit, and a file or folder that cannot be used, where say() has to
 * return normally.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/shared/link/LinkTestSupport.h"
#include "velmor_helper/base/HelperLog.h"

namespace velmor {
namespace {

std::string helperLogSlurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HelperLog, OneStampedLinePerMessageWithControlsMadeSpaces) {
    test::TempFolder dir;
    HelperLog log(dir / "logs/deeper");
    log.say("paired\nwith\tthe\rapp \x7f end");
    log.say("next line keeps \xc2\x85 as it is");
    std::string text = helperLogSlurp(log.path());
    std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) \[(\d+)\] (.*)\n)");
    std::smatch first;
    ASSERT_TRUE(std::regex_search(text, first, line)) << text;
    EXPECT_EQ(first[2].str(), std::to_string(::getpid()));
    // Each control byte becomes one space, so the 0x7f between two spaces gives three in a row.
    // The bytes c2 85 are the UTF-8 form of a control character beyond ASCII, and they stay.
    EXPECT_EQ(first[3].str(), "paired with the app   end");
    EXPECT_NE(text.find("keeps \xc2\x85 as"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

    struct stat info {};
    ASSERT_EQ(::stat(log.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "logs/deeper").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(HelperLog, EmptiesTheFileOnlyOncePastOneMebibyte) {
    test::TempFolder dir;
    HelperLog log(dir.path());
    // One log object serves both rounds, so the size has to be looked at on each say(), not just
    // when the log is made. The line itself is some 35 bytes, well below 100.
    for (std::size_t size : {HelperLog::kMaxBytes, HelperLog::kMaxBytes + 1}) {
        { std::ofstream(log.path(), std::ios::binary | std::ios::trunc) << std::string(size, 'x'); }
        log.say("after");
        std::string text = helperLogSlurp(log.path());
        if (size == HelperLog::kMaxBytes)
            EXPECT_GT(text.size(), size) << "a file of exactly 1 MiB is kept";
        else
            EXPECT_LT(text.size(), 100u) << "a file past 1 MiB starts afresh";
    }
}

TEST(HelperLog, NeverFollowsALinkAndNeverFailsVisibly) {
    test::TempFolder dir;
    std::string target = dir / "elsewhere";
    { std::ofstream(target) << "kept\n"; }
    // The link needs the very name the log opens, or the check would pass without testing
    // anything.
    ASSERT_EQ(::symlink(target.c_str(), (dir / "helper.log").c_str()), 0);
    HelperLog linked(dir.path());
    linked.say("must not land");
    EXPECT_EQ(helperLogSlurp(target), "kept\n");

    // A file where a parent folder should be: the folder cannot be made, whoever runs the test.
    { std::ofstream(dir / "plain") << "x"; }
    HelperLog unwritable(dir / "plain/logs");
    unwritable.say("dropped");  // returns normally
    EXPECT_NE(::access(unwritable.path().c_str(), F_OK), 0);
}

}  // namespace
}  // namespace velmor
