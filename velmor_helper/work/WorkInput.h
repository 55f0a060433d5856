#pragma once
// What the helper's background work host is made from: its folders, the chat's rule for the
// folders a piece may not use, and the hook that says the work list changed. Filled once by the
// chat side at start-up and handed to the work host's maker. A plain value.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shared/files/PrivateFiles.h"

namespace velmor {

struct WorkInput {
    static constexpr double kTimeLimit = 10800.0;  // seconds of one piece's run

    std::string folder;  // helper folder + "/work"
    std::string root;    // scratch + "/Background work"
    std::string home;    // the account home
    std::function<std::optional<std::string>(const std::string&, const std::vector<std::string>&)> rule;
    std::function<void()> changed;
    FileCalls files;  // the work journal's file calls
};

}  // namespace velmor
