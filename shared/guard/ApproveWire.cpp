#include "shared/guard/ApproveWire.h"

#include <nlohmann/json.hpp>

namespace velmor {

nlohmann::json ApproveWire::toJson() const {
    return nlohmann::json{{"request", request.toJson()}};
}

std::optional<ApproveWire> ApproveWire::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("request");
    if (it == value.end()) return std::nullopt;
    auto request = GuardRequest::fromJson(*it);
    if (!request) return std::nullopt;
    return ApproveWire{std::move(*request)};
}

}  // namespace velmor
