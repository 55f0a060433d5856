#pragma once
// Runs one program directly (no shell) in a folder with an environment, both output pipes drained
// together so neither can stall the child, and a deadline: past it the child's whole process group
// is killed and the run fails. Standard input is /dev/null. Any thread.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "shared/core/Status.h"

namespace velmor::ProgramRun {

using Environment = std::map<std::string, std::string>;

struct Output {
    int status = -1;  // the exit status, or -1 when the child ended by a signal
    std::string out;
    std::string err;
};

// The helper's own environment as a map.
Environment ownEnvironment();
// Fails with the system's error when the program cannot start, and with a timedOut status when the
// deadline passes.
Result<Output> run(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& folder, const Environment& environment,
                   std::chrono::steady_clock::time_point deadline);

}  // namespace velmor::ProgramRun
