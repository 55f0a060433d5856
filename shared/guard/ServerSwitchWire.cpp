#include "shared/guard/ServerSwitchWire.h"

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

nlohmann::json ServerSwitchWire::toJson() const {
    return {{"server", server}, {"askEachCall", askEachCall}};
}

std::optional<ServerSwitchWire> ServerSwitchWire::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto server = wire::getString(value, "server");
    auto ask = wire::getBool(value, "askEachCall");
    if (!server || !ask) return std::nullopt;
    return ServerSwitchWire{*server, *ask};
}

nlohmann::json ServerSwitchList::toJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& one : servers) list.push_back(one.toJson());
    return {{"servers", list}};
}

std::optional<ServerSwitchList> ServerSwitchList::fromJson(const nlohmann::json& value) {
    if (!value.is_object() || !value.contains("servers") || !value["servers"].is_array()) return std::nullopt;
    ServerSwitchList list;
    for (const auto& item : value["servers"]) {
        auto one = ServerSwitchWire::fromJson(item);
        if (!one) return std::nullopt;
        list.servers.push_back(std::move(*one));
    }
    return list;
}

}  // namespace velmor
