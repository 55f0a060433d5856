#pragma once
// The `door` sub-command: the door tool server's line loop. Calls are carried out one at a time,
// in order, on the reading thread; each waits for the helper at most as long as an engine run may
// take, with a margin (EngineLimits::kDoorWait).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "velmor_helper/door/EngineLimits.h"
#include "velmor_helper/services/DoorCall.h"

namespace velmor {

class DoorShim {
public:
    static constexpr double kWait = std::chrono::duration<double>(EngineLimits::kDoorWait).count();
    static constexpr const char* kUnreachable = "Velmor's notes are not reachable now.";

    static int run(const std::vector<std::string>& argv);
    // Asks the helper through the run's guard.json; the fallback reply on any failure.
    static DoorReply ask(const DoorCall& call, const std::optional<std::string>& plugin,
                         const std::optional<std::string>& sha);
};

}  // namespace velmor
