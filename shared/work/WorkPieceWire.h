#pragma once
// Names one existing piece of background work.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmor {

struct WorkPieceWire {
    std::string id;

    bool operator==(const WorkPieceWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<WorkPieceWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
