#pragma once
// The pure rule that picks the island's screen for a display choice, given one candidate per
// screen in the system's screen order.

#include <optional>
#include <string>
#include <vector>

#include "Velmor/island/IslandDisplayChoice.h"

namespace velmor {

struct IslandDisplayCandidate {
    std::optional<std::string> id;
    bool hasNotch = false;
    bool containsMouse = false;
};

namespace IslandDisplayResolver {

std::optional<std::size_t> index(const IslandDisplayChoice& choice,
                                 const std::vector<IslandDisplayCandidate>& candidates);

}  // namespace IslandDisplayResolver
}  // namespace velmor
