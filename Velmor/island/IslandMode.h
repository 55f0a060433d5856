#pragma once
// The island's size state. The declaration order is a size order: a change to a later case grows
// the island, a change to an earlier case shrinks it.

#include <string_view>

namespace velmor {

enum class IslandMode { Hidden, Compact, Expanded };

constexpr std::string_view rawValue(IslandMode mode) {
    switch (mode) {
        case IslandMode::Hidden:
            return "hidden";
        case IslandMode::Compact:
            return "compact";
        case IslandMode::Expanded:
            return "expanded";
    }
    return "hidden";
}

}  // namespace velmor
