#pragma once
// The guard's answer to one request: pass (Claude Code decides), allow, ask with a question, or
// deny with the message for the AI. Make values with the named constructors; the fields that do
// not belong to the case stay empty, so equality is case and payload.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "shared/guard/GuardAsk.h"

namespace velmor {

struct GuardVerdict {
    enum class Case { Pass, Allow, Ask, Deny };

    Case kind = Case::Pass;
    std::optional<GuardAsk> question;  // Ask only
    std::string message;               // Deny only

    static GuardVerdict pass() { return {}; }
    static GuardVerdict allow() { return {Case::Allow, std::nullopt, {}}; }
    static GuardVerdict ask(GuardAsk question) { return {Case::Ask, std::move(question), {}}; }
    static GuardVerdict deny(std::string message) { return {Case::Deny, std::nullopt, std::move(message)}; }

    bool isPass() const { return kind == Case::Pass; }
    bool isAllow() const { return kind == Case::Allow; }
    bool isAsk() const { return kind == Case::Ask; }
    bool isDeny() const { return kind == Case::Deny; }

    bool operator==(const GuardVerdict&) const = default;

    nlohmann::json toJson() const;
    static std::optional<GuardVerdict> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
