#pragma once
// The approval card's two texts: the readable form of a tool call (`detail`) and what "always"
// would save, in plain words (`alwaysRule`). Pure; they never fail.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace velmor {

class ApprovalWording {
public:
    static constexpr std::size_t kDetailLimit = 100000;

    // `suggestions` is the event's permission_suggestions member, or null when absent.
    static std::optional<std::string> alwaysRule(const nlohmann::json* suggestions);
    static std::string detail(const std::string& tool, const nlohmann::json& input);

    static std::string ruleDestination(const std::optional<std::string>& destination);
    static std::string shown(const std::string& text);
};

}  // namespace velmor
