#pragma once
// The answer to a work check: where a piece started now would run, and one sentence on why.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

struct WorkPlanWire {
    // Only `here` and `copy` allow a start.
    enum class Way { here, copy, oneAtATime, refused };

    Way way = Way::refused;
    std::string line;

    bool operator==(const WorkPlanWire&) const = default;

    static std::string_view wayName(Way way);
    static std::optional<Way> wayFrom(std::string_view text);

    nlohmann::json toJson() const;
    static std::optional<WorkPlanWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
