/*
 * Maps the moods to strings and back; parsing walks kAllMoods and compares with rawValue, so both
 * directions share one spelling.
 */
#pragma once
// The five moods the character shows. Raw values are the lower-case case names.

#include <array>
#include <optional>
#include <string_view>

namespace velmor {

enum class VelmorMood { Liquid, Thinking, Done, Urgent, Sleep };

// A mood left out of this list would still print, but moodFromRaw would not find it; the array
// size has to grow with the enum.
inline constexpr std::array<VelmorMood, 5> kAllMoods = {
    VelmorMood::Liquid, VelmorMood::Thinking, VelmorMood::Done, VelmorMood::Urgent, VelmorMood::Sleep};

constexpr std::string_view rawValue(VelmorMood mood) {
    switch (mood) {
        case VelmorMood::Liquid:
            return "liquid";
        case VelmorMood::Thinking:
            return "thinking";
        case VelmorMood::Done:
            return "done";
        case VelmorMood::Urgent:
            return "urgent";
        case VelmorMood::Sleep:
            return "sleep";
    }
    return "liquid";
}

constexpr std::optional<VelmorMood> moodFromRaw(std::string_view raw) {
    for (VelmorMood m : kAllMoods) {
        if (rawValue(m) == raw) return m;
    }
    return std::nullopt;
}

}  // namespace velmor
