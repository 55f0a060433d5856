// The shipped runner's "skill today" through the bridge, with Claude Code stood in for by a script
// that answers like its headless stream: the pages it leaves must read back through the
// application's own readers (head line, Today words), with date-times the strict reader takes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Velmor/summary/VelmorToday.h"
#include "Velmor/summary/VelmorTodayWords.h"
#include "VelmorBuildPaths.h"
#include "tests/app/runner/RunnerTestSupport.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class SkillToday : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path().toStdString();
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("PATH", "/usr/bin:/bin", 1);
        ::setenv("HOME", root.c_str(), 1);
        folder = root + "/Velmor";
        fs::create_directories(folder + "/data/.summary");
        fs::create_directories(root + "/.local/bin");
        std::ofstream(folder + "/data/.summary/summary.json")
            << R"({"version":1,"tasks":[{"id":"t-1","what":"ship it"}]})";
        VelmorRunnerFiles::Locations l;
        l.scriptsFolder = root + "/scripts";
        l.resourcesFolder = std::string(VELMOR_SOURCE_DIR) + "/resources";
        l.sweepProgram = std::string(VELMOR_BIN_DIR) + "/velmor-sweep";
        files = std::make_unique<VelmorRunnerFiles>(l);
        ASSERT_EQ(files->installHelper(), std::nullopt);
        VelmorRunner::Dependencies d;
        d.files = files.get();
        d.currentRoute = [] { return VelmorRoute::ClaudeLogin; };
        d.folderTop = [this] { return std::optional<std::string>(folder); };
        d.log = [](const std::string&) {};
        runner = std::make_unique<VelmorRunner>(d);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath.c_str(), 1);
        ::setenv("HOME", oldHome.c_str(), 1);
    }
    // A stand-in for Claude Code that prints a session start and a final answer, and records its
    // prompt.
    void claude(const std::string& answer, const std::string& subtype = "success") {
        const std::string path = root + "/.local/bin/claude";
        std::ofstream(path)
            << "#!/bin/sh\n"
            << "cat > \"$HOME/prompt.txt\"\n"
            << "printf '%s' \"$*\" > \"$HOME/args.txt\"\n"
            << "printf '%s\\n' '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s1\","
               "\"apiKeySource\":\"none\",\"model\":\"m\"}'\n"
            << "printf '%s\\n' '{\"type\":\"result\",\"subtype\":\"" << subtype << "\",\"result\":\""
            << answer << "\"}'\n";
        ::chmod(path.c_str(), 0700);
    }
    std::shared_ptr<test::Collected> run(std::vector<std::string> args) {
        auto c = test::collector();
        EXPECT_TRUE(
            runner->run(args, std::nullopt, std::nullopt, false, test::onLineOf(c), test::onDoneOf(c)));
        EXPECT_TRUE(test::waitForEnd(c, 30000));
        return c;
    }

    QTemporaryDir dir;
    std::string root, folder, oldPath, oldHome;
    std::unique_ptr<VelmorRunnerFiles> files;
    std::unique_ptr<VelmorRunner> runner;
};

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
