#pragma once
// git as the guard asks it about a folder's configuration: "/usr/bin/git -C DIR config
// --includes …" with the helper's environment less the hold's own entries, no terminal prompt,
// its output drained while it runs. Every run of one decision shares one deadline, so a slow or
// hung git cannot hold the decision past the guard's wait: it counts as "cannot tell".

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

class GuardGit {
public:
    using Environment = std::map<std::string, std::string>;
    using Clock = std::chrono::steady_clock;

    static constexpr const char* kGitPath = "/usr/bin/git";
    static constexpr std::chrono::milliseconds kBudget{3000};
    static constexpr std::size_t kMaxValueBytes = 4096;

    // Without an environment the helper's own is read at the first run.
    explicit GuardGit(std::string gitPath = kGitPath, std::optional<Environment> environment = std::nullopt,
                      std::chrono::milliseconds budget = kBudget);

    // The value (possibly empty when unset), or nothing when git cannot tell.
    std::optional<std::string> configValue(const std::string& folder, const std::string& key,
                                           const std::optional<std::string>& hold);
    // Whether the folder's configuration holds a push address or a push rewrite.
    std::optional<bool> pushRouteInConfig(const std::string& folder, const std::optional<std::string>& hold);

    // How many git runs this decision started.
    int runs() const { return m_runs; }

    static Environment processEnvironment();
    // The environment without the hold's two entries for `folder`; unchanged without one.
    static Environment withoutHold(Environment environment, const std::optional<std::string>& folder);

private:
    struct Outcome {
        int status = -1;
        std::string output;
    };
    std::optional<Outcome> run(const std::string& folder, const std::vector<std::string>& arguments,
                               const std::optional<std::string>& hold);

    std::string m_gitPath;
    std::optional<Environment> m_environment;
    Clock::time_point m_deadline;
    int m_runs = 0;
};

}  // namespace velmor
