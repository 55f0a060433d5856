#pragma once
// Runs one program directly (no shell) in a folder with an environment, both output pipes drained
// together so neither can stall the child, in a process group of its own so a stop reaches what it
// started, and a deadline: past it the group gets SIGTERM and, once the grace is out, SIGKILL, and
// the run fails. Standard input is /dev/null. Blocks the calling thread for at most the deadline
// plus the grace. Any thread.

#include <chrono>
#include <cstddef>
#include <limits>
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

struct Limits {
    // Bytes past these are read and dropped.
    std::size_t outBytes = std::numeric_limits<std::size_t>::max();
    std::size_t errBytes = std::numeric_limits<std::size_t>::max();
    // Between SIGTERM and SIGKILL past the deadline; zero kills at once.
    std::chrono::milliseconds grace{0};
};

// The helper's own environment as a map.
Environment ownEnvironment();
// Fails with the system's error when the program cannot start, and with a timedOut status when the
// deadline passes (also when the program closed its output but did not end by then).
Result<Output> run(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& folder, const Environment& environment,
                   std::chrono::steady_clock::time_point deadline, const Limits& limits = {});

}  // namespace velmor::ProgramRun
