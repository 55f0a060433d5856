// A shim door of the helper's own library, for the guard's end-to-end test with the real Claude
// Code. It opens the door in --folder, issues one session's key, writes the run's guard plugin
// (hooks running --hook, else --helper) and its MCP file (the ask and door tool servers, which run
// --helper) into --run, and
// prints one JSON line: {"plugin":…,"mcp":…,"session":…}. Then it answers the shims: every guard
// request gets --verdict (allow, pass or deny), every approval --approve (allow or deny), and
// each is reported as one JSON line ({"event":"canary"|"guard"|"approve", "tool", "command"}).
// End of standard input closes the door.
//
//   helper_door_probe --folder DIR --run DIR --helper PATH [--hook PATH] --verdict V --approve A
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "shared/json/RecordCoding.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guardhook/ClaudeCodeGuard.h"
#include "velmor_helper/tools/ClaudeCodeAsk.h"
#include "velmor_helper/tools/ClaudeCodeDoor.h"

namespace velmor {
namespace {

std::mutex printLock;

void report(const nlohmann::json& line) {
    std::lock_guard guard(printLock);
    std::cout << line.dump() << std::endl;
}

nlohmann::json callOf(const char* event, const GuardRequest& request) {
    return {{"event", event}, {"tool", request.tool}, {"command", request.command.value_or("")}};
}

class ProbeBook final : public GuardBook {
public:
    explicit ProbeBook(GuardVerdict verdict) : m_verdict(std::move(verdict)) {}
    bool canary(const std::string&) override {
        report({{"event", "canary"}});
        return true;
    }
    GuardVerdict decide(const std::string&, const GuardRequest& request) override {
        report(callOf("guard", request));
        return m_verdict;
    }
    ProjectStore* store() override { return nullptr; }

private:
    GuardVerdict m_verdict;
};

class ProbeDesk final : public CardDesk {
public:
    explicit ProbeDesk(bool allow) : m_allow(allow) {}
    void setOnChange(Change) override {}
    std::vector<CardFacts> open() override { return {}; }
    bool answer(const CardAnswerWire&) override { return false; }
    ApproveReply approve(const std::string&, const GuardRequest& request) override {
        report(callOf("approve", request));
        return m_allow ? ApproveReply{true, ""} : ApproveReply{false, "The person said no in the test."};
    }
    void closeSession(const std::string&) override {}
    double wait() const override { return 180; }

private:
    bool m_allow;
};

std::string option(int argc, char** argv, const std::string& name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return {};
}

bool writePrivate(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return ::chmod(path.c_str(), 0600) == 0;
}

int probe(int argc, char** argv) {
    const std::string folder = option(argc, argv, "--folder"), run = option(argc, argv, "--run");
    const std::string helper = option(argc, argv, "--helper"), verdictName = option(argc, argv, "--verdict");
    if (folder.empty() || run.empty() || helper.empty()) {
        std::fprintf(
            stderr,
            "usage: helper_door_probe --folder DIR --run DIR --helper PATH [--hook PATH] --verdict V "
            "--approve A\n");
        return 2;
    }
    GuardVerdict verdict = verdictName == "allow"  ? GuardVerdict::allow()
                           : verdictName == "pass" ? GuardVerdict::pass()
                                                   : GuardVerdict::deny("The probe's guard says no.");
    auto log = std::make_shared<HelperLog>(folder + "-logs");
    auto opened = ShimDoor::open(folder, log, std::make_shared<ProbeBook>(verdict),
                                 std::make_shared<ProbeDesk>(option(argc, argv, "--approve") == "allow"));
    if (!opened) {
        std::fprintf(stderr, "the door did not open: %s\n", opened.status().message().c_str());
        return 1;
    }
    auto door = opened.value();
    door->start();
    const std::string session = "5e55100000000000000000000000abcd";
    if (!door->issue(session)) return 1;

    const std::string plugin = run + "/guard";
    for (const std::string& dir : {run, plugin, plugin + "/.claude-plugin", plugin + "/hooks"})
        if (!ShimDoor::ownFolder(dir)) return 1;
    GuardLocal local{session, folder, door->keyPath(session), {folder}, {}, {}, false, 180.0};
    const std::string hook = option(argc, argv, "--hook");
    auto files = ClaudeCodeGuard::files(hook.empty() ? helper : hook, plugin, local);
    for (const auto& [relative, bytes] : files.files)
        if (!writePrivate(plugin + "/" + relative, bytes)) return 1;
    const std::string mcp = run + "/mcp.json";
    std::string config =
        ClaudeCodeDoor::mcpFile(ClaudeCodeAsk::mcpFile(std::nullopt, helper, plugin, files.digest), helper,
                                plugin, files.digest, false);
    if (!writePrivate(mcp, config)) return 1;
    report({{"plugin", plugin}, {"mcp", mcp}, {"session", session}});

    for (std::string line; std::getline(std::cin, line);) {
    }
    door->close();
    return 0;
}

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
    return velmor::probe(argc, argv);
}
