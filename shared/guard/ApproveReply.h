#pragma once
// The helper's answer to an approve exchange: whether the call may run, and the words for the AI
// (empty when it is simply allowed). Both keys are always written.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace velmor {

struct ApproveReply {
    bool allow = false;
    std::string message;

    bool operator==(const ApproveReply&) const = default;

    nlohmann::json toJson() const;
    static std::optional<ApproveReply> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
