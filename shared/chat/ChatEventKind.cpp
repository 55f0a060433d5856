/*
 * Maps chat event kinds to wire names and back with a linear scan of one shared table.
 */
#include "shared/chat/ChatEventKind.h"

#include <array>
#include <utility>

namespace velmor {

namespace {

// The count is fixed by hand, so a new kind needs both a row and a higher count. A kind without a
// row would be written as "ended" and read back as the wrong event.
constexpr std::array<std::pair<ChatEventKind, std::string_view>, 10> kChatEventKindNames{{
    {ChatEventKind::Started, "started"},
    {ChatEventKind::Text, "text"},
    {ChatEventKind::Thinking, "thinking"},
    {ChatEventKind::Step, "step"},
    {ChatEventKind::StepEnd, "stepEnd"},
    {ChatEventKind::Kept, "kept"},
    {ChatEventKind::Notice, "notice"},
    {ChatEventKind::Act, "act"},
    {ChatEventKind::Hands, "hands"},
    {ChatEventKind::Ended, "ended"},
}};

}  // namespace

std::string_view chatEventKindName(ChatEventKind kind) {
    for (const auto& [k, name] : kChatEventKindNames) {
        if (k == kind) return name;
    }
    return "ended";
}

std::optional<ChatEventKind> chatEventKindFromName(std::string_view name) {
    for (const auto& [k, n] : kChatEventKindNames) {
        if (n == name) return k;
    }
    return std::nullopt;
}

}  // namespace velmor
