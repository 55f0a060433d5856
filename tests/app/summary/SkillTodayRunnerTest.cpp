// The shipped runner's "skill today" through the bridge, with Claude Code stood in for by a script
// that answers like its headless stream: the pages it leaves must read back through the
// application's own readers (head line, Today words), with date-times the strict reader takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Velmor/summary/VelmorToday.h"
#include "Velmor/summary/VelmorTodayWords.h"
#include "tests/app/runner/ShippedRunnerFixture.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

class SkillToday : public test::ShippedRunner {
protected:
    void SetUp() override {
        test::ShippedRunner::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(data + "/.summary");
        std::ofstream(data + "/.summary/summary.json")
            << R"({"version":1,"tasks":[{"id":"t-1","what":"ship it"}]})";
    }
};

using test::readAll;

TEST_F(SkillToday, WritesPagesTheAppReads) {
    claude("# Tuesday\\n\\nAll quiet.");
    auto c = run({"skill", "today"});
    ASSERT_TRUE(c->ending);
    EXPECT_EQ(c->ending->status, 0) << c->ending->errorText;
    const auto page = VelmorToday::head(readAll(folder + "/data/.summary/today.md"));
    EXPECT_TRUE(page.written);
    EXPECT_TRUE(page.generatedAt);
    EXPECT_EQ(page.body, "# Tuesday\n\nAll quiet.\n");
    const auto words = VelmorTodayWords::decode(readAll(folder + "/data/.summary/today.json"));
    ASSERT_TRUE(words);
    EXPECT_EQ(words->rightNow, "Tuesday");
    ASSERT_TRUE(words->writtenAt);
    EXPECT_TRUE(VelmorToday::internetTime(*words->writtenAt));
    // The session start passes through for the app to read.
    bool started = false;
    for (const auto& line : c->lines)
        started = started || line.find("\"subtype\":\"init\"") != std::string::npos;
    EXPECT_TRUE(started);
    EXPECT_NE(readAll(root + "/prompt.txt").find("Today page"), std::string::npos);

    claude("The story.");
    c = run({"skill", "today", "--for=t-1"});
    EXPECT_EQ(c->ending->status, 0) << c->ending->errorText;
    EXPECT_EQ(VelmorToday::head(readAll(folder + "/data/.summary/task-t-1.md")).body, "The story.\n");
    EXPECT_NE(readAll(root + "/prompt.txt").find("ship it"), std::string::npos);
    EXPECT_EQ(readAll(root + "/args.txt").find("ship it"), std::string::npos);
}

TEST_F(SkillToday, RefusesBadIdsAndFailedAnswers) {
    claude("x");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"skill", "today", "--for=../x"},
                                               {"skill", "today", "--for=nosuch"},
                                               {"skill", "today", "extra"},
                                               {"skill", "nosuch"}}) {
        auto c = run(args);
        EXPECT_EQ(c->ending->status, 3) << args.back();
        EXPECT_TRUE(c->ending->line("REFUSED")) << args.back();
    }
    EXPECT_FALSE(fs::exists(folder + "/data/.summary/task-..md"));
    claude("x", "error_during_execution");
    auto c = run({"skill", "today"});
    EXPECT_EQ(c->ending->status, 3);
    EXPECT_FALSE(fs::exists(folder + "/data/.summary/today.md"));
}

}  // namespace
}  // namespace velmor
