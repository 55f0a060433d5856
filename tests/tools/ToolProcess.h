#pragma once
// Runs one of the built command-line tools as a child process: given arguments, environment and
// standard input; collects standard output, standard error and the exit status.

#include <chrono>
#include <string>
#include <vector>

namespace velmor::test {

struct ToolResult {
    int status = -1;  // exit status; -1 when the child was killed or did not start
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

class ToolProcess {
public:
    // `program` is a file name in the build's bin folder.
    static ToolResult run(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::string& input = {});
    static std::string binary(const std::string& program);
};

}  // namespace velmor::test
