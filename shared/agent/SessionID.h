#pragma once
// The agent's own session id, as Claude Code reports it in its "init" and "result" lines; handed
// back to the agent to resume that session. A plain value, built from any text. Its JSON form is
// one bare JSON string holding the raw value.

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "shared/core/Status.h"

namespace velmor {

struct SessionID {
    std::string rawValue;
    bool operator==(const SessionID&) const = default;

    nlohmann::json toJson() const;
    // Only a JSON string decodes; every other value fails.
    static Result<SessionID> fromJson(const nlohmann::json& value);
};

// For embedding in nlohmann records; from_json throws nlohmann's type_error on a non-string.
void to_json(nlohmann::json& out, const SessionID& id);
void from_json(const nlohmann::json& in, SessionID& id);

}  // namespace velmor

template <>
struct std::hash<velmor::SessionID> {
    std::size_t operator()(const velmor::SessionID& id) const noexcept {
        return std::hash<std::string>{}(id.rawValue);
    }
};
