/*
 * Puts writeDayFile through two ways a replacement can fail, a size limit on written files and a
 * refused rename, and compares the file's bytes and the folder listing afterwards. The helpers
 * read the disk directly, so the checks do not lean on the code under test. Each round has its own
 * temporary folder, and the fault lives in an inner scope so that the last write runs without it.
 */
#include "Velmor/reminders/DayFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "tests/app/RenameFault.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    return out;
}

// A day file the disk has no room for, or whose rename fails, leaves the one written before as it
// was and nothing beside it; the next write lands.
TEST(DayFile, AFullDiskOrAFailedRenameKeepsTheDayFileAsItWas) {
    for (const bool fullDisk : {true, false}) {
        SCOPED_TRACE(fullDisk ? "full disk" : "failed rename");
        test::TempFolder data{"velmor-day-file"};
        const std::string before = "{\"events\": []}\n";
        ASSERT_TRUE(writeDayFile(data.path(), before));
        const std::string file = data / ".summary/day.json";
        // Over 4096 bytes, so it cannot fit under the limit of 1024 set below; the 15 bytes of the
        // first text were written before that limit.
        const std::string after = "{\"events\": [\"" + std::string(4096, 'x') + "\"]}\n";
        {
            // Only one of the two is engaged in a round. Leaving the block destroys it, which the
            // retry further down depends on.
            std::optional<test::FileSizeLimit> full;
            std::optional<test::RenameFault> refused;
            if (fullDisk)
                full.emplace(1024);
            else
                refused.emplace("day.json");
            const Status written = writeDayFile(data.path(), after);
            EXPECT_FALSE(written);
            EXPECT_NE(written.message().find(file), std::string::npos) << written.message();
            if (refused) {
                EXPECT_EQ(refused->refused(), 1);
            }
        }
        EXPECT_EQ(fileText(file), before);
        EXPECT_EQ(names(data / ".summary"), std::vector<std::string>{"day.json"});
        ASSERT_TRUE(writeDayFile(data.path(), after));
        EXPECT_EQ(fileText(file), after);
    }
}

}  // namespace
}  // namespace velmor
