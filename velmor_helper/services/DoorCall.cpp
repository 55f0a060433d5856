#include "velmor_helper/services/DoorCall.h"

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

nlohmann::json DoorCall::toJson() const {
    nlohmann::json args = nlohmann::json::object();
    for (const auto& [key, text] : arguments) args[key] = text;
    return {{"name", name}, {"arguments", args}};
}

std::optional<DoorCall> DoorCall::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto name = wire::getString(value, "name");
    if (!name || !value.contains("arguments") || !value["arguments"].is_object()) return std::nullopt;
    DoorCall call{*name, {}};
    for (const auto& [key, text] : value["arguments"].items()) {
        if (!text.is_string()) return std::nullopt;
        call.arguments[key] = text.get<std::string>();
    }
    return call;
}

nlohmann::json DoorReply::toJson() const {
    return {{"ok", ok}, {"value", value}, {"origin", origin}};
}

std::optional<DoorReply> DoorReply::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto ok = wire::getBool(value, "ok");
    auto text = wire::getString(value, "value");
    auto origin = wire::getString(value, "origin");
    if (!ok || !text || !origin) return std::nullopt;
    return DoorReply{*ok, *text, *origin};
}

}  // namespace velmor
