// The built velmor-hook as Claude Code runs it: a separate process with the event on standard
// input, the decision (if any) on standard output, nothing on standard error, exit status 0.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hook/HookRelay.h"
#include "tests/tools/HookTestServer.h"
#include "tests/tools/TempDir.h"
#include "tests/tools/ToolProcess.h"

namespace velmor {
namespace {

using nlohmann::json;
using test::HookTestServer;
using test::TempDir;
using test::ToolProcess;

class HookProgramTest : public ::testing::Test {
protected:
    HookProgramTest() {
        std::filesystem::create_directories(m_dir / "velmor");
        ::chmod(m_dir.path().c_str(), 0700);
    }
    std::vector<std::string> env() const { return {"XDG_RUNTIME_DIR=" + m_dir.path(), "TERM_PROGRAM=xterm"}; }
    std::string socketPath() const { return m_dir / "velmor/velmor.sock"; }
    TempDir m_dir;
};

TEST_F(HookProgramTest, PrintsTheDecisionAndNothingElse) {
    HookTestServer server(socketPath());
    server.serveOnce({"{\"permissionDecision\":\"deny\"}\n"});
    auto r = ToolProcess::run("velmor-hook", {}, env(),
                              R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(json::parse(r.out)["hookSpecificOutput"]["decision"],
              json::parse(R"({"behavior":"deny","message":"Denied in Velmor"})"));
    auto sent = server.received();
    ASSERT_TRUE(sent);
    const json message = json::parse(*sent);
    EXPECT_EQ(message["term_program"], "xterm");
    EXPECT_EQ(message["cwd"], std::filesystem::current_path().string());
}

TEST_F(HookProgramTest, LongTitlesAreCutByCharactersInTheBuiltProgram) {
    // The break iterator is loaded only for a long title; this runs that path in the real binary.
    std::string accented;
    for (int i = 0; i < 150; ++i) accented += "e\xCC\x81";
    const std::string transcript = m_dir / "t.jsonl";
    std::ofstream(transcript) << json({{"type", "custom-title"}, {"customTitle", accented}}).dump() << "\n";
    HookTestServer server(socketPath());
    server.serveOnce();
    auto r = ToolProcess::run("velmor-hook", {}, env(),
                              json({{"hook_event_name", "Stop"}, {"transcript_path", transcript}}).dump());
    EXPECT_EQ(r.status, 0);
    auto sent = server.received();
    ASSERT_TRUE(sent);
    EXPECT_EQ(json::parse(*sent)["velmor_title"], accented.substr(0, 120 * 3));
}

TEST_F(HookProgramTest, EveryFailureIsSilentWithStatusZero) {
    const std::string permission = R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {"no application", {}, permission},
        {"empty input", {}, ""},
        {"not JSON", {}, "\xFF\xFE garbage"},
        {"an array", {}, "[]"},
        {"too large", {}, std::string(HookRelay::kInputLimitBytes + 100, ' ')},
        {"question for another tool", {"--ask"}, permission},
    };
    for (const auto& c : cases) {
        auto r = ToolProcess::run("velmor-hook", c.args, env(), c.input);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_LT(r.elapsed, std::chrono::seconds(5)) << c.what;
    }
}

}  // namespace
}  // namespace velmor
