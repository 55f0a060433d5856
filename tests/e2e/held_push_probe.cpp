// The helper's approval road as start-up builds it, for the end-to-end test with the real Claude
// Code: project store, guard book, card desk, push hold and shim door over --folder. It issues one
// session's key, opens the session in the book and the hold, writes the run's guard plugin and MCP
// file into --run and prints one JSON line: {"plugin","mcp","session","hold","env","log"}, where
// "env" is what the session's git needs to push into the hold. Then every change of the open
// cards is printed as {"event":"cards","cards":[…]} and every follow-up of a late answer as
// {"event":"follow","kind":…}. Commands on stdin, one a line: "answer ID once|no", "quit".
//
//   held_push_probe --folder DIR --run DIR --helper PATH --hook PATH --hold-root DIR --project DIR
//                   [--wait S]
//
// The hook lines run --hook (velmor-guard-hook), the tool servers --helper.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/FileProjectStore.h"
#include "velmor_helper/guard/GuardGit.h"
#include "velmor_helper/guard/PushHoldEnv.h"
#include "velmor_helper/guard/SessionGuardBook.h"
#include "velmor_helper/guardhook/ClaudeCodeGuard.h"
#include "velmor_helper/hold/PushHold.h"
#include "velmor_helper/tools/ClaudeCodeAsk.h"
#include "velmor_helper/tools/ClaudeCodeDoor.h"

namespace velmor {
namespace {

std::mutex printLock;

void report(const nlohmann::json& line) {
    std::lock_guard guard(printLock);
    std::cout << line.dump() << std::endl;
}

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
    const std::string helper = option(argc, argv, "--helper"), holdRoot = option(argc, argv, "--hold-root");
    const std::string project = option(argc, argv, "--project");
    const std::string waitText = option(argc, argv, "--wait");
    if (folder.empty() || run.empty() || helper.empty() || holdRoot.empty() || project.empty()) {
        std::fprintf(
            stderr,
            "usage: held_push_probe --folder DIR --run DIR --helper PATH --hold-root DIR --project DIR "
            "[--wait S]\n");
        return 2;
    }
    if (!ShimDoor::ownFolder(folder)) return 1;
    auto log = std::make_shared<HelperLog>(folder + "/logs");
    auto store =
        FileProjectStore::open(folder + "/projects.json", [log](const std::string& line) { log->say(line); });
    auto book =
        std::make_shared<SessionGuardBook>([] { return std::chrono::system_clock::now(); }, nullptr, store);
    auto desk = std::make_shared<ApprovalCardDesk>(book, waitText.empty() ? 180.0 : std::stod(waitText));
    desk->setOnChange([](const std::vector<CardFacts>& cards) {
        auto list = nlohmann::json::array();
        for (const auto& card : cards) list.push_back(card.toJson());
        report({{"event", "cards"}, {"cards", list}});
    });
    desk->setOnFollow([](const CardFollow& follow) {
        report({{"event", "follow"},
                {"kind",
                 follow.kind == CardFollow::Kind::ContinueSession ? "continueSession" : "restartWithPlace"},
                {"session", follow.session}});
    });
    auto made = PushHold::make(holdRoot, folder + "/held", desk, log, PushHold::kGitPath,
                               GuardGit::processEnvironment());
    if (!made) {
        std::fprintf(stderr, "no hold: %s\n", made.status().message().c_str());
        return 1;
    }
    auto hold = made.value();
    hold->lookAll();
    auto opened = ShimDoor::open(folder, log, book, desk);
    if (!opened) {
        std::fprintf(stderr, "the door did not open: %s\n", opened.status().message().c_str());
        return 1;
    }
    auto door = opened.value();
    door->start();
    const std::string session = "5e55100000000000000000000000abcd";
    if (!door->issue(session)) return 1;
    auto holdFolder = hold->open(session, project);
    if (!holdFolder) return 1;
    GuardSetup setup;
    setup.denied = {folder, holdRoot};
    setup.home = std::getenv("HOME") ? std::getenv("HOME") : "/";
    setup.project = project;
    setup.writeRoots = {project};
    setup.holdsPushes = true;
    setup.holdFolder = holdFolder.value();
    book->open(session, setup);

    const std::string plugin = run + "/guard";
    for (const std::string& dir : {run, plugin, plugin + "/.claude-plugin", plugin + "/hooks"})
        if (!ShimDoor::ownFolder(dir)) return 1;
    GuardLocal local{session, folder, door->keyPath(session), {folder, holdRoot}, {}, {}, false, 180.0};
    const std::string hook = option(argc, argv, "--hook");
    auto files = ClaudeCodeGuard::files(hook.empty() ? helper : hook, plugin, local);
    for (const auto& [relative, bytes] : files.files)
        if (!writePrivate(plugin + "/" + relative, bytes)) return 1;
    const std::string mcp = run + "/mcp.json";
    std::string config =
        ClaudeCodeDoor::mcpFile(ClaudeCodeAsk::mcpFile(std::nullopt, helper, plugin, files.digest), helper,
                                plugin, files.digest, false);
    if (!writePrivate(mcp, config)) return 1;
    auto env = PushHoldEnv::adding({}, holdFolder.value()).value_or(PushHoldEnv::Environment{});
    report({{"plugin", plugin},
            {"mcp", mcp},
            {"session", session},
            {"hold", holdFolder.value()},
            {"env", env},
            {"log", log->path()}});

    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string verb, id, choice;
        words >> verb >> id >> choice;
        if (verb == "quit") break;
        if (verb == "answer") {
            bool ok = desk->answer(CardAnswerWire{id, choice == "once" ? CardChoice::Once : CardChoice::No});
            report({{"event", "answered"}, {"card", id}, {"ok", ok}});
        }
    }
    desk->closeSession(session);
    hold->closed(session);
    hold->settle(std::chrono::seconds(130));
    door->close();
    return 0;
}

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
    return velmor::probe(argc, argv);
}
