#pragma once
// What kind of tool call one step of the AI is, on a "step" event. On the wire: "door" (one of the
// door tools), "server" (a tool of another tool server), "read", "write", "command", "web", "agent"
// (a sub-agent), "search", "other".

#include <optional>
#include <string_view>

namespace velmor {

enum class ChatStepKind { Door, Server, Read, Write, Command, Web, Agent, Search, Other };

std::string_view chatStepKindName(ChatStepKind kind);
std::optional<ChatStepKind> chatStepKindFromName(std::string_view name);

}  // namespace velmor
