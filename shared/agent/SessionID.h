#pragma once
// The agent's own session id, as Claude Code reports it in its "init" and "result" lines; handed
// back to the agent to resume that session. A plain value, built from any text. Its JSON form is
// one bare JSON string holding the raw value.

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace velmor {

struct SessionID {
    std::string rawValue;
    bool operator==(const SessionID&) const = default;
};

// The one JSON form of a session id, for every record that holds one
// (`record::field(key, &Record::member, kSessionIDCoder)`): a bare JSON string; nothing else reads.
struct SessionIDCoder {
    bool write(nlohmann::json& out, const SessionID& id) const;
    bool read(const nlohmann::json& in, SessionID& id) const;
};

inline constexpr SessionIDCoder kSessionIDCoder{};

}  // namespace velmor

template <>
struct std::hash<velmor::SessionID> {
    std::size_t operator()(const velmor::SessionID& id) const noexcept {
        return std::hash<std::string>{}(id.rawValue);
    }
};
