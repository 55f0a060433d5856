/*
 * Finds the first screen with a notch as a fallback, then lets the choice look for its own screen
 * and uses the fallback if that fails. The result is empty for an empty list, and also when the
 * fallback is needed but no screen has a notch.
 */
#include "Velmor/island/IslandDisplayResolver.h"

namespace velmor::IslandDisplayResolver {

std::optional<std::size_t> index(const IslandDisplayChoice& choice,
                                 const std::vector<IslandDisplayCandidate>& candidates) {
    if (candidates.empty()) {
        return std::nullopt;
    }
    std::optional<std::size_t> fallback;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].hasNotch) {
            fallback = i;
            break;
        }
    }
    switch (choice.kind) {
        case IslandDisplayChoice::Kind::Notch:
            return fallback;
        case IslandDisplayChoice::Kind::MenuBar:
            // The first candidate is taken, with or without a notch; the list is known not to be
            // empty here.
            return 0;
        case IslandDisplayChoice::Kind::FollowMouse:
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                if (candidates[i].containsMouse) {
                    return i;
                }
            }
            return fallback;
        case IslandDisplayChoice::Kind::Display:
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                // A candidate without an id never matches. With ids (none, "7"), the choice "7"
                // gives index 1.
                if (candidates[i].id && *candidates[i].id == choice.displayId) {
                    return i;
                }
            }
            return fallback;
    }
    return fallback;
}

}  // namespace velmor::IslandDisplayResolver
