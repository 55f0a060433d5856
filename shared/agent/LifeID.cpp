/*
 * Converts a life id to and from a bare JSON string.
 */
#include "shared/agent/LifeID.h"

#include <nlohmann/json.hpp>

namespace velmor {

bool LifeIDCoder::write(nlohmann::json& out, const LifeID& id) const {
    out = id.rawValue;
    return true;
}

bool LifeIDCoder::read(const nlohmann::json& in, LifeID& id) const {
    // Tested first because get<std::string>() throws on another type; a refusal leaves id
    // unchanged.
    if (!in.is_string()) return false;
    id.rawValue = in.get<std::string>();
    return true;
}

}  // namespace velmor
