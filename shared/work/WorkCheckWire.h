#pragma once
// Asks where a piece of background work could run in one project folder.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct WorkCheckWire {
    std::string project;              // absolute, standardised
    std::vector<std::string> closed;  // paths the AI must not touch

    bool operator==(const WorkCheckWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<WorkCheckWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
