#pragma once
// Stops a conversation ("chat-stop"); also the payload of "chat-lines", with only `talk` set.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace velmor {

struct ChatStopWire {
    std::string talk;
    // True: the conversation was handed off to a terminal, so the helper takes its hand-off path
    // instead of a plain stop.
    std::optional<bool> handedOff;

    bool operator==(const ChatStopWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<ChatStopWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
