#pragma once
// Which screen the island shows on, and its stored text under the islandDisplay key: "notch",
// "menuBar", "followMouse", or "display:" and a display id.

#include <string>
#include <string_view>

namespace velmor {

struct IslandDisplayChoice {
    enum class Kind { Notch, MenuBar, FollowMouse, Display };
    Kind kind = Kind::Notch;
    std::string displayId;  // only for Display

    // "menuBar" and "followMouse" give those; "display:" with at least one character after it
    // gives Display; everything else gives Notch.
    static IslandDisplayChoice fromStorage(std::string_view text);
    std::string storageValue() const;
    bool operator==(const IslandDisplayChoice&) const = default;
};

}  // namespace velmor
