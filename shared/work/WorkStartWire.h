#pragma once
// A request to start one piece of background work.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shared/work/WorkPlanWire.h"

namespace velmor {

struct WorkStartWire {
    std::string id;       // "work-yyyyMMdd-HHmmss-" and six hexadecimal digits
    std::string project;  // absolute project path
    std::string words;    // as typed, not trimmed
    WorkPlanWire::Way way = WorkPlanWire::Way::refused;
    std::string life;
    std::vector<std::string> closed;
    std::optional<std::string> model;

    bool operator==(const WorkStartWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<WorkStartWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
