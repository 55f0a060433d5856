// The built velmor-hook as Claude Code runs it: a separate process with the event on standard
// input, the decision (if any) on standard output, nothing on standard error, exit status 0.

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hook/HookRelay.h"
#include "tests/support/TempFolder.h"
#include "tests/tools/HookTestServer.h"
#include "tests/tools/ToolProcess.h"

namespace velmor {
namespace {

using nlohmann::json;
using test::HookTestServer;
using test::TempFolder;
using test::ToolProcess;

class HookProgramTest : public ::testing::Test {
protected:
    HookProgramTest() {
        std::filesystem::create_directories(m_dir / "velmor");
        ::chmod(m_dir.path().c_str(), 0700);
    }
    std::vector<std::string> env() const { return {"XDG_RUNTIME_DIR=" + m_dir.path(), "TERM_PROGRAM=xterm"}; }
    std::string socketPath() const { return m_dir / "velmor/velmor.sock"; }
    TempFolder m_dir;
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

// The DT_NEEDED libraries of a 64-bit ELF program; empty when it cannot be read.
std::vector<std::string> neededLibraries(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < sizeof(Elf64_Ehdr)) return {};
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    auto section = [&](std::size_t i) {
        return reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff + i * header->e_shentsize);
    };
    if (header->e_shoff + std::size_t(header->e_shnum) * header->e_shentsize > bytes.size()) return {};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < header->e_shnum; ++i) {
        if (section(i)->sh_type != SHT_DYNAMIC) continue;
        const Elf64_Shdr* strings = section(section(i)->sh_link);
        const auto* entry = reinterpret_cast<const Elf64_Dyn*>(bytes.data() + section(i)->sh_offset);
        for (std::size_t n = 0; n < section(i)->sh_size / sizeof(Elf64_Dyn); ++n)
            if (entry[n].d_tag == DT_NEEDED)
                out.emplace_back(bytes.data() + strings->sh_offset + entry[n].d_un.d_val);
    }
    return out;
}

// Claude Code starts the relay for every hook event and the guard's hook before every tool call of
// a guarded run: most of a start is loading libraries, so each loads only what it calls. The relay
// loads ICU itself for a long title; the guard's hook loads ICU's common library only.
TEST(HookPrograms, LoadOnlyTheLibrariesTheyCall) {
    struct Case {
        const char* program;
        std::vector<std::string> refused;
    };
    for (const Case& c :
         {Case{"velmor-hook", {"libcrypto", "libssl", "libicu", "libstdc++"}},
          Case{"velmor-guard-hook", {"libcrypto", "libssl", "libicui18n", "libstdc++", "libsimdjson"}}}) {
        const auto needed = neededLibraries(ToolProcess::binary(c.program));
        EXPECT_FALSE(needed.empty()) << c.program;
        for (const auto& library : needed)
            for (const auto& refused : c.refused)
                EXPECT_EQ(library.find(refused), std::string::npos) << c.program << " loads " << library;
    }
}

}  // namespace
}  // namespace velmor
