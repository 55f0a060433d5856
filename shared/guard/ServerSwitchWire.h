#pragma once
// One add-on server the project store knows and whether its calls are asked for each time; the
// list is the payload of the link's "servers" reply, one switch the payload of "server-switch".

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct ServerSwitchWire {
    std::string server;
    bool askEachCall = false;
    bool operator==(const ServerSwitchWire&) const = default;
    nlohmann::json toJson() const;
    static std::optional<ServerSwitchWire> fromJson(const nlohmann::json& value);
};

struct ServerSwitchList {
    std::vector<ServerSwitchWire> servers;
    bool operator==(const ServerSwitchList&) const = default;
    nlohmann::json toJson() const;
    static std::optional<ServerSwitchList> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
