#pragma once
// Where the island shows, kept in the preferences as "notch", "menuBar", "followMouse" or
// "display:" followed by a display id.

#include <string>
#include <string_view>

namespace velmor {

class IslandDisplayChoice {
public:
    enum class Kind { Notch, MenuBar, FollowMouse, Display };

    IslandDisplayChoice() = default;
    static IslandDisplayChoice notch() { return IslandDisplayChoice(Kind::Notch, {}); }
    static IslandDisplayChoice menuBar() { return IslandDisplayChoice(Kind::MenuBar, {}); }
    static IslandDisplayChoice followMouse() { return IslandDisplayChoice(Kind::FollowMouse, {}); }
    static IslandDisplayChoice display(std::string id) { return IslandDisplayChoice(Kind::Display, std::move(id)); }

    // Never fails: anything unrecognised, "display:" with nothing after it included, is notch.
    static IslandDisplayChoice fromStorage(std::string_view text);
    std::string storageValue() const;

    Kind kind() const { return m_kind; }
    const std::string& displayId() const { return m_id; }

    bool operator==(const IslandDisplayChoice& other) const = default;

private:
    IslandDisplayChoice(Kind kind, std::string id) : m_kind(kind), m_id(std::move(id)) {}

    Kind m_kind = Kind::Notch;
    std::string m_id;
};

}  // namespace velmor
