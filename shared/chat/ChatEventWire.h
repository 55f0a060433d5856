#pragma once
// One thing that happened in a turn, pushed by the helper as a frame of kind "chat". Each kind
// fills only its own optional fields; the rest stay absent. A kind this build does not know does
// not read.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "shared/chat/ChatActWire.h"
#include "shared/chat/ChatEventKind.h"
#include "shared/chat/ChatStepWire.h"
#include "shared/chat/TurnEndReason.h"

namespace velmor {

struct ChatEventWire {
    std::string talk;
    std::string turn;  // a follow-up turn the helper starts by itself has an id of its own
    ChatEventKind kind = ChatEventKind::Text;
    std::optional<std::string> text{};      // text, thinking, ended
    std::optional<ChatStepWire> step{};     // step, stepEnd
    std::optional<bool> failed{};           // stepEnd
    std::optional<TurnEndReason> reason{};  // ended
    std::optional<std::string> line{};      // one sentence for the person
    std::optional<bool> follow{};           // true on the events of a follow-up turn
    std::optional<ChatActWire> act{};       // act

    bool operator==(const ChatEventWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<ChatEventWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
