#pragma once
// What one hosted session's door tools may reach: its data, engine and skills folders, its spend
// record, the person's words of the current turn (against which proposed acts are checked), the
// folders no door read may enter, and the needs the person hid for now. The chat host sets it for
// each session; the helper's door service checks it and keeps it unchanged.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct DoorScope {
    std::string session;
    std::string life;
    std::string data;
    std::string engine;
    std::string skills;
    std::string record;
    std::string userWords;
    std::vector<std::string> closed;
    std::optional<std::vector<std::string>> hidden;

    bool operator==(const DoorScope&) const = default;

    nlohmann::json toJson() const;
    static std::optional<DoorScope> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
