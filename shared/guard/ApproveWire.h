#pragma once
// What the ask shim sends the helper when Claude Code asks its permission-prompt tool.

#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "shared/guard/GuardRequest.h"

namespace velmor {

struct ApproveWire {
    GuardRequest request;

    bool operator==(const ApproveWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<ApproveWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
