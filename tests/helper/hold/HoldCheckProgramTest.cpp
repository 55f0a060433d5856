#include <gtest/gtest.h>

#include "tests/helper/ProgramRun.h"
#include "tests/helper/hold/HoldFixture.h"

namespace velmor {
namespace {

// The built program's `hold-check decide`, as a hosted session's push reaches it, in real
// repositories whose configuration is what sends a push past the hold.
TEST(HoldCheckProgram, DecidesPushesInRealRepositories) {
    test::TempFolder dir;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> config;
        std::string command;
        std::string line;  // empty: asked as a push past the hold
    };
    const Case cases[] = {
        {"plain", {}, "git push origin main", "pass"},
        {"pushurl",
         {{"remote.origin.pushurl", "https://elsewhere.example/r.git"}},
         "git push origin main",
         ""},
        {"alias", {{"alias.p", "!git push"}}, "git p origin main", ""},
        {"aliasOfAlias", {{"alias.p", "!git push"}, {"alias.q", "p"}}, "git q", ""},
        {"harmlessAlias", {{"alias.st", "status"}}, "git st", "pass"},
    };
    auto env = GuardGit::processEnvironment();
    env["HOME"] = dir.folder("home");
    for (const auto& c : cases) {
        auto repo = dir.folder(c.name);
        ASSERT_TRUE(holdtest::git(repo, {"init", "-q", "-b", "main"}).succeeded);
        holdtest::git(repo, {"remote", "add", "origin", "https://example.com/r.git"});
        for (const auto& [key, value] : c.config) holdtest::git(repo, {"config", key, value});
        testing::ProgramRun run({"hold-check", "decide", "--cwd", repo, "--command", c.command}, env);
        ASSERT_EQ(run.wait(20), 0) << c.name << ": " << run.err();
        if (c.line.empty()) {
            EXPECT_EQ(run.out().rfind("ask: ", 0), 0u) << c.name << ": " << run.out();
            EXPECT_NE(run.out().find(GuardRules::kPushPastHold), std::string::npos)
                << c.name << ": " << run.out();
        } else {
            EXPECT_EQ(run.out(), c.line + "\n") << c.name;
        }
    }
}

}  // namespace
}  // namespace velmor
