#include "Velmor/runner/RunnerHelperLauncher.h"

#include <nlohmann/json.hpp>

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
                            if (!onDone) return;
                            // "helper start" names the helper it started in its RESULT line.
                            std::optional<long> pid;
                            if (auto result = e.line("RESULT")) {
                                auto json = nlohmann::json::parse(*result, nullptr, false);
                                if (json.is_object() && json.contains("pid") &&
                                    json["pid"].is_number_integer() && json["pid"].get<long>() > 0)
                                    pid = json["pid"].get<long>();
                            }
                            onDone(Ending{e.status, e.note(), pid});
                        });
}

}  // namespace velmor
