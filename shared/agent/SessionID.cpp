/*
 * Converts a session id to and from a bare JSON string.
 */
#include "shared/agent/SessionID.h"

#include <nlohmann/json.hpp>

namespace velmor {

bool SessionIDCoder::write(nlohmann::json& out, const SessionID& id) const {
    out = id.rawValue;
    return true;
}

bool SessionIDCoder::read(const nlohmann::json& in, SessionID& id) const {
    // Without this test a number or null would make get<std::string>() throw; id stays unchanged
    // on refusal.
    if (!in.is_string()) return false;
    id.rawValue = in.get<std::string>();
    return true;
}

}  // namespace velmor
