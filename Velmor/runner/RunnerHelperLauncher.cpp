#include "Velmor/runner/RunnerHelperLauncher.h"

#include "Velmor/runner/VelmorRunner.h"

namespace velmor {

bool RunnerHelperLauncher::takes(const std::string& verb) {
    return m_runner.takes(verb);
}

bool RunnerHelperLauncher::run(const std::vector<std::string>& arguments, const std::string& input,
                               std::function<void(Ending)> onDone) {
    // The secret must not outlive the write to the runner's standard input.
    return m_runner.run(arguments, input, std::nullopt, false, {},
                        [onDone = std::move(onDone)](const VelmorRunnerEnding& e) {
                            if (onDone) onDone(Ending{e.status, e.note()});
                        });
}

}  // namespace velmor
