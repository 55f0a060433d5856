/*
 * Spells each answer as the wire does and wraps that word in a one-key JSON object, so the reply
 * and hookAnswerText share one spelling.
 */
#include "shared/hook/HookAnswer.h"

#include <nlohmann/json.hpp>

#include "shared/hook/HookWire.h"
#include "shared/json/WireJson.h"

namespace velmor {

std::string_view hookAnswerText(HookAnswer answer) {
    switch (answer) {
        case HookAnswer::Allow:
            return HookWire::kAllow;
        case HookAnswer::Always:
            return HookWire::kAlways;
        case HookAnswer::Deny:
            return HookWire::kDeny;
        // Leaves the switch for the literal below, since this word is not part of any reply.
        case HookAnswer::Terminal:
            break;
    }
    return "terminal";
}

std::optional<std::string> hookAnswerReply(HookAnswer answer) {
    if (answer == HookAnswer::Terminal) return std::nullopt;
    return wire::encode(nlohmann::json{{HookWire::kDecisionKey, std::string(hookAnswerText(answer))}});
}

}  // namespace velmor
