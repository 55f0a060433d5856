#pragma once
// The hand-over of a piece to the person's terminal: a runner argument vector that begins with
// "terminal". The application runs it unchanged once it has checked that first word.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct WorkDriveWire {
    std::vector<std::string> arguments;

    bool operator==(const WorkDriveWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<WorkDriveWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
