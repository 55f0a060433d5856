#include "shared/work/WorkListWire.h"

#include "shared/work/WorkJson.h"

namespace velmor {

nlohmann::json WorkListWire::toJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& row : rows) list.push_back(row.toJson());
    nlohmann::json out{{"quietNow", quietNow}, {"rows", std::move(list)}};
    if (damaged) out["damaged"] = *damaged;
    return out;
}

std::optional<WorkListWire> WorkListWire::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto rows = value.find("rows");
    if (rows == value.end() || !rows->is_array()) return std::nullopt;
    WorkListWire out;
    for (const auto& item : *rows) {
        auto row = WorkRowWire::fromJson(item);
        if (!row) return std::nullopt;
        out.rows.push_back(std::move(*row));
    }
    auto quietNow = workjson::texts(value, "quietNow");
    if (!quietNow || !workjson::optFlag(value, "damaged", out.damaged)) return std::nullopt;
    out.quietNow = std::move(*quietNow);
    return out;
}

}  // namespace velmor
