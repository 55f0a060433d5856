// velmor-guard-hook: the guard's hook command alone, the program a guarded run's plugin names.
// Claude Code starts it before every tool call, so it is built apart from the helper and links only
// the guard rules, the hook's two sides and the shim door's client. Its words and answers are
// those of `velmor-helper guard` and `velmor-helper guard-check`, which stay for plugins that
// name the helper.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "velmor_helper/guardhook/GuardShim.h"

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::string word = args.empty() ? std::string() : args.front();
    if (word == "guard") return velmor::GuardShim::parent(args, argc > 0 ? argv[0] : "velmor-guard-hook");
    if (word == "guard-check") return velmor::GuardShim::child(args);
    std::fputs(
        "velmor-guard-hook: usage: guard --plugin FOLDER [--local-sha SHA] [--event start] | "
        "guard-check --plugin FOLDER [--local-sha SHA]\n",
        stderr);
    return 2;
}
