/*
 * Runs one git command and folds each way it can end into a Ran, so callers read flags and text
 * and handle no error type.
 */
#include "velmor_helper/hold/HoldGit.h"

#include "shared/text/Utf8.h"
#include "velmor_helper/base/ProgramRun.h"

namespace velmor {

HoldGit::Ran HoldGit::run(const std::string& program, const std::vector<std::string>& arguments,
                          const Environment& environment, const std::string& folder,
                          std::chrono::milliseconds limit) {
    auto done =
        ProgramRun::run(program, arguments, folder, environment, std::chrono::steady_clock::now() + limit,
                        {kOutputBytes, kErrorBytes, kGrace});
    if (!done) {
        const bool overTime = done.failure().code() == Status::Code::TimedOut;
        // No output is kept here; the reason takes the place of git's error text.
        return Ran{false, "", overTime ? "timed out" : done.failure().message(), overTime};
    }
    const auto& output = done.value();
    return Ran{output.status == 0, repairUtf8(output.out), repairUtf8(output.err), false};
}

}  // namespace velmor
