#include "shared/work/WorkPieceWire.h"

#include "shared/work/WorkJson.h"

namespace velmor {

nlohmann::json WorkPieceWire::toJson() const {
    return nlohmann::json{{"id", id}};
}

std::optional<WorkPieceWire> WorkPieceWire::fromJson(const nlohmann::json& value) {
    auto id = workjson::text(value, "id");
    if (!id) return std::nullopt;
    return WorkPieceWire{std::move(*id)};
}

}  // namespace velmor
