#include "shared/guard/ApproveReply.h"

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

nlohmann::json ApproveReply::toJson() const {
    return nlohmann::json{{"allow", allow}, {"message", message}};
}

std::optional<ApproveReply> ApproveReply::fromJson(const nlohmann::json& value) {
    auto allow = wire::getBool(value, "allow");
    auto message = wire::getString(value, "message");
    if (!allow || !message) return std::nullopt;
    return ApproveReply{*allow, std::move(*message)};
}

}  // namespace velmor
