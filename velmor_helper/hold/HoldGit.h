#pragma once
// One git run of the push hold, through the helper's one program runner: output drained from two pipes,
// standard input the null device, in a process group of its own so a stop reaches what git
// started (ssh, remote helpers). Blocks the calling thread for at most the time limit plus the
// grace for the group to go.

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace velmor {

class HoldGit {
public:
    using Environment = std::map<std::string, std::string>;

    static constexpr std::size_t kOutputBytes = 262144;
    static constexpr std::size_t kErrorBytes = 65536;
    static constexpr std::chrono::seconds kGrace{5};

    struct Ran {
        bool succeeded = false;
        std::string stdoutText;
        std::string stderrText;
        bool overTime = false;
    };

    // `program` is run with `arguments` (no argv[0]) in `folder`. Past `limit` the group gets
    // SIGTERM, then SIGKILL once the grace is out; the run is "timed out" either way.
    static Ran run(const std::string& program, const std::vector<std::string>& arguments,
                   const Environment& environment, const std::string& folder,
                   std::chrono::milliseconds limit);
};

}  // namespace velmor
