#pragma once
// The entry point of velmor-helper: one program in two shapes. `run` is the long-lived service;
// `guard`, `guard-check`, `ask` and `door` are started by Claude Code for the runs the service
// hosts; `version`, `hold-check` and `shim-ping` are diagnostics. The first argument picks one,
// compared exactly.
//
// Exit statuses: 0 success (and every ending of `run`); 1 `run` could not own its folder or lock;
// 2 a usage error or no launch secret; 3 `shim-ping` could not read its key; 4 the helper refused
// the ping.

#include "velmor_helper/core/HelperProcess.h"

namespace velmor {

class HelperCommandLine {
public:
    static constexpr const char* kUsage = "usage: velmor-helper version | run --socket PATH | shim-ping ...";

    // Ignores SIGPIPE and SIGHUP, sets the process values and dispatches. Gives the exit status.
    static int main(int argc, char** argv);
    static int dispatch(const HelperProcess& process);

    // {"helper": 2, "executable": "<me>"}
    static std::string versionLine(const std::string& me);

private:
    static int holdCheck(const HelperProcess& process);
    static int shimPing(const HelperProcess& process);
    static int run(const HelperProcess& process);
};

}  // namespace velmor
