#pragma once
// Starts the helper the only way the application may: the runner's "helper" verb, with the launch
// secret line on the runner's standard input. Main thread only.

#include "Velmor/link/HelperLauncher.h"

namespace velmor {

class VelmorRunner;

class RunnerHelperLauncher final : public HelperLauncher {
public:
    explicit RunnerHelperLauncher(VelmorRunner& runner) : m_runner(runner) {}

    bool takes(const std::string& verb) override;
    bool run(const std::vector<std::string>& arguments, const std::string& input,
             std::function<void(Ending)> onDone) override;

private:
    VelmorRunner& m_runner;
};

}  // namespace velmor
