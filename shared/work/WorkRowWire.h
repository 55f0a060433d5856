#pragma once
// One piece of background work as the application shows it. Dates are seconds since
// 2001-01-01 00:00 UTC.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shared/work/WorkState.h"

namespace velmor {

struct WorkRowWire {
    std::string id;
    std::string title;
    std::string project;
    std::string folder;  // the project, or the piece's own copy
    bool copy = false;
    WorkState state = WorkState::Waiting;
    std::optional<double> startedAt;
    std::optional<double> lastOutputAt;
    bool quiet = false;
    std::optional<std::string> report;
    std::optional<std::string> why;
    bool canDrive = false;
    bool canReopen = false;

    bool operator==(const WorkRowWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<WorkRowWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
