#pragma once
// The answer to "chat-forget": how many kept lines went, and the sentence shown about it.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace velmor {

struct ChatForgotWire {
    std::int64_t forgotten = 0;
    std::string line;

    bool operator==(const ChatForgotWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<ChatForgotWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
