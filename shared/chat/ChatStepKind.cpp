/*
 * Maps step kinds to wire names and back by scanning one table.
 */
#include "shared/chat/ChatStepKind.h"

#include <array>
#include <utility>

namespace velmor {

namespace {

// A new kind needs a row and a higher count. Without a row it is written as "other", whereas an
// unknown name read from the wire gives no value and does not become Other.
constexpr std::array<std::pair<ChatStepKind, std::string_view>, 9> kChatStepKindNames{{
    {ChatStepKind::Door, "door"},
    {ChatStepKind::Server, "server"},
    {ChatStepKind::Read, "read"},
    {ChatStepKind::Write, "write"},
    {ChatStepKind::Command, "command"},
    {ChatStepKind::Web, "web"},
    {ChatStepKind::Agent, "agent"},
    {ChatStepKind::Search, "search"},
    {ChatStepKind::Other, "other"},
}};

}  // namespace

std::string_view chatStepKindName(ChatStepKind kind) {
    for (const auto& [k, name] : kChatStepKindNames) {
        if (k == kind) return name;
    }
    return "other";
}

std::optional<ChatStepKind> chatStepKindFromName(std::string_view name) {
    for (const auto& [k, n] : kChatStepKindNames) {
        if (n == name) return k;
    }
    return std::nullopt;
}

}  // namespace velmor
