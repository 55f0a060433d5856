#include "shared/agent/SessionID.h"

#include <nlohmann/json.hpp>

namespace velmor {

nlohmann::json SessionID::toJson() const {
    return rawValue;
}

Result<SessionID> SessionID::fromJson(const nlohmann::json& value) {
    if (!value.is_string()) return Status::corrupt("A session id must be a JSON string.");
    return SessionID{value.get<std::string>()};
}

void to_json(nlohmann::json& out, const SessionID& id) {
    out = id.rawValue;
}

void from_json(const nlohmann::json& in, SessionID& id) {
    if (!in.is_string())
        throw nlohmann::json::type_error::create(302, "a session id must be a JSON string", &in);
    id.rawValue = in.get<std::string>();
}

}  // namespace velmor
