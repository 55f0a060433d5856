#include "shared/door/ShelfRefusal.h"

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

nlohmann::json ShelfRefusal::toJson() const {
    return {{"line", line}};
}

std::optional<ShelfRefusal> ShelfRefusal::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto line = wire::getString(value, "line");
    if (!line) return std::nullopt;
    return ShelfRefusal{*line};
}

}  // namespace velmor
