// Writes the guard plugin of a talking run (no shim hook-up: the hooks decide alone) into --run,
// with a hand-in folder and a closed place, and prints one JSON line: {"plugin":…}.
//
//   talking_guard_probe --run DIR --hook PATH --hand-in DIR --closed DIR
//
// --hook is the program the hook lines run (velmor-guard-hook, or velmor-helper).
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guardhook/ClaudeCodeGuard.h"

namespace velmor {
namespace {

std::string option(int argc, char** argv, const std::string& name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return {};
}

int probe(int argc, char** argv) {
    const std::string run = option(argc, argv, "--run"), hook = option(argc, argv, "--hook");
    const std::string handIn = option(argc, argv, "--hand-in"), closed = option(argc, argv, "--closed");
    if (run.empty() || hook.empty() || handIn.empty() || closed.empty()) {
        std::fprintf(stderr, "usage: talking_guard_probe --run DIR --hook PATH --hand-in DIR --closed DIR\n");
        return 2;
    }
    const std::string plugin = run + "/guard";
    for (const std::string& dir : {run, plugin, plugin + "/.claude-plugin", plugin + "/hooks"})
        if (!ShimDoor::ownFolder(dir)) return 1;
    GuardLocal local{"", "", "", {closed}, {}, handIn, true, std::nullopt};
    auto files = ClaudeCodeGuard::files(hook, plugin, local);
    for (const auto& [relative, bytes] : files.files) {
        const std::string path = plugin + "/" + relative;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        if (::chmod(path.c_str(), 0600) != 0) return 1;
    }
    std::cout << nlohmann::json{{"plugin", plugin}}.dump() << std::endl;
    return 0;
}

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
    return velmor::probe(argc, argv);
}
