#pragma once
// Clears what an earlier helper of this folder left behind when it ended without its shut-down:
// the processes still carrying a run's tag, every run folder under "sessions" and the run's
// canary files in the canary folder. Only entries
// named by an upper-case UUID are touched, links are never followed, and only this user's canary
// files go.

#include <string>

namespace velmor {

class LeftoverRuns {
public:
    // The number of run folders removed.
    static int clear(const std::string& sessionsFolder, const std::string& canaryFolder);
    static bool isRunName(const std::string& name);
};

}  // namespace velmor
