/*
 * Maps eye shapes to lowercase text and back; eyesFromRaw compares against rawValue, so the
 * spellings live only in the switch.
 */
#pragma once
// The character's eye shapes.

#include <optional>
#include <string_view>

namespace velmor {

enum class VelmorEyes { Open, Happy, Closed, Half, Angry };

constexpr std::string_view rawValue(VelmorEyes eyes) {
    switch (eyes) {
        case VelmorEyes::Open:
            return "open";
        case VelmorEyes::Happy:
            return "happy";
        case VelmorEyes::Closed:
            return "closed";
        case VelmorEyes::Half:
            return "half";
        case VelmorEyes::Angry:
            return "angry";
    }
    return "open";
}

constexpr std::optional<VelmorEyes> eyesFromRaw(std::string_view raw) {
    // A shape left out of this list would still have a text form but read back as nullopt.
    // Matching is exact, so "Open" fails.
    for (VelmorEyes e :
         {VelmorEyes::Open, VelmorEyes::Happy, VelmorEyes::Closed, VelmorEyes::Half, VelmorEyes::Angry}) {
        if (rawValue(e) == raw) return e;
    }
    return std::nullopt;
}

}  // namespace velmor
