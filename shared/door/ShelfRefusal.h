#pragma once
// Why a notes search or read was refused: one sentence for the AI.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace velmor {

struct ShelfRefusal {
    std::string line;

    bool operator==(const ShelfRefusal&) const = default;
    nlohmann::json toJson() const;
    static std::optional<ShelfRefusal> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
