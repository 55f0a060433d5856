#pragma once
// One kept line of a conversation, as "chat-lines" returns it; `id` is the handle for forgetting.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace velmor {

struct ChatLineWire {
    std::string at;   // as the kept-text store wrote it
    std::string who;  // "person" or "agent"
    std::string text;
    std::optional<std::string> session;
    std::optional<std::string> folder;
    std::optional<std::string> id;
    std::optional<std::string> origin;

    bool operator==(const ChatLineWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<ChatLineWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
