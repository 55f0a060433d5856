#pragma once
// "chat-forget": the kept lines of a conversation to forget, by the ids ChatLineWire gives.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct ChatForgetWire {
    std::string talk;
    std::vector<std::string> ids;

    bool operator==(const ChatForgetWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<ChatForgetWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
