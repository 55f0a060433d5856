/*
 * Pairs each background with its text form; themeFromRaw finds a match by calling rawValue, so the
 * spellings live in one place.
 */
#pragma once
// The three backgrounds the character is drawn on.

#include <optional>
#include <string_view>

namespace velmor {

enum class VelmorTheme { Light, Dark, Notch };

constexpr std::string_view rawValue(VelmorTheme theme) {
    switch (theme) {
        case VelmorTheme::Light:
            return "light";
        case VelmorTheme::Dark:
            return "dark";
        case VelmorTheme::Notch:
            return "notch";
    }
    return "light";
}

// Matching is exact and case-sensitive: "dark" gives Dark, while "Dark" or an empty string gives
// nullopt.
constexpr std::optional<VelmorTheme> themeFromRaw(std::string_view raw) {
    for (VelmorTheme t : {VelmorTheme::Light, VelmorTheme::Dark, VelmorTheme::Notch}) {
        if (rawValue(t) == raw) return t;
    }
    return std::nullopt;
}

}  // namespace velmor
