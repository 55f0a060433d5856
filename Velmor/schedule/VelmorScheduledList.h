#pragma once
// The runner's reply to "scheduled list --json", decoded whole or not at all.

#include <optional>
#include <string>
#include <vector>

#include "Velmor/schedule/VelmorScheduledJob.h"

namespace velmor {

struct VelmorScheduledList {
    std::vector<VelmorScheduledJob> jobs;

    // The object from the first "{" to the end; one bad job makes the whole reply unreadable.
    static std::optional<VelmorScheduledList> parse(const std::string& reply);
};

}  // namespace velmor
