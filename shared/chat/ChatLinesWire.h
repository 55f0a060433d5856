#pragma once
// The answer to "chat-lines": a conversation's kept lines in the order they were kept.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shared/chat/ChatLineWire.h"

namespace velmor {

struct ChatLinesWire {
    std::string talk;
    std::vector<ChatLineWire> lines;

    bool operator==(const ChatLinesWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<ChatLinesWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
