#pragma once
// One piece of background work as the work journal keeps it: each change of a piece is written as
// its whole new state. Dates are seconds since 2001-01-01 00:00 UTC.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shared/work/WorkState.h"

namespace velmor {

struct WorkItem {
    using State = WorkState;

    std::string id;
    std::string project;
    std::string plan;     // the piece's own private folder
    std::string session;  // Claude Code's session id; empty until learnt
    State state = State::Waiting;
    std::int64_t attempt = 0;  // never decreases
    std::optional<double> startedAt;
    std::optional<double> lastOutputAt;
    bool quietTold = false;
    std::optional<std::string> report;
    std::optional<std::string> folder;  // the private git copy, when the piece has one
    std::optional<std::string> title;
    std::optional<std::string> words;
    std::optional<std::string> why;
    std::optional<std::string> copyConfig;
    std::optional<std::string> copyLoaded;

    bool operator==(const WorkItem&) const = default;

    // Keys sorted, absent optionals left out.
    nlohmann::json toJson() const;
    static std::optional<WorkItem> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
