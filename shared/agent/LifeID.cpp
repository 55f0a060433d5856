#include "shared/agent/LifeID.h"

#include <nlohmann/json.hpp>

namespace velmor {

nlohmann::json LifeID::toJson() const {
    return rawValue;
}

Result<LifeID> LifeID::fromJson(const nlohmann::json& value) {
    if (!value.is_string()) return Status::corrupt("A life id must be a JSON string.");
    return LifeID{value.get<std::string>()};
}

void to_json(nlohmann::json& out, const LifeID& id) {
    out = id.rawValue;
}

void from_json(const nlohmann::json& in, LifeID& id) {
    if (!in.is_string())
        throw nlohmann::json::type_error::create(302, "a life id must be a JSON string", &in);
    id.rawValue = in.get<std::string>();
}

}  // namespace velmor
