#pragma once
// What one chat event says happened in a turn. On the wire: "started", "text", "thinking", "step",
// "stepEnd", "kept", "notice", "act", "hands", "ended".

#include <optional>
#include <string_view>

namespace velmor {

enum class ChatEventKind { Started, Text, Thinking, Step, StepEnd, Kept, Notice, Act, Hands, Ended };

std::string_view chatEventKindName(ChatEventKind kind);
std::optional<ChatEventKind> chatEventKindFromName(std::string_view name);

}  // namespace velmor
