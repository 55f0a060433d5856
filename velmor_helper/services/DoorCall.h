#pragma once
// One door tool call as the door tool server forwards it to the helper ("door-call" payload), and
// the helper's answer. `origin` "own_data" marks the helper's own failure answers.

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace velmor {

struct DoorCall {
    std::string name;
    std::map<std::string, std::string> arguments;
    bool operator==(const DoorCall&) const = default;
    nlohmann::json toJson() const;
    static std::optional<DoorCall> fromJson(const nlohmann::json& value);
};

struct DoorReply {
    static constexpr const char* kOwnData = "own_data";

    bool ok = false;
    std::string value;
    std::string origin;
    bool operator==(const DoorReply&) const = default;
    nlohmann::json toJson() const;
    static std::optional<DoorReply> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
