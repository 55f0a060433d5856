#pragma once
// An act the AI proposed through a door tool (keep, remind, forget, read back), handed from the
// door service to the chat host. `replaces` is the older note as the notes shelf resolved it.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "shared/text/ActKind.h"

namespace velmor {

struct DoorAct {
    ActKind kind = ActKind::Keep;
    std::string text;
    std::optional<std::string> when{};
    std::optional<std::string> replaces{};
    std::optional<std::string> reports{};

    bool operator==(const DoorAct&) const = default;
    nlohmann::json toJson() const;
    static std::optional<DoorAct> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
