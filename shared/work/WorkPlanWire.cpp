#include "shared/work/WorkPlanWire.h"

#include "shared/work/WorkJson.h"

namespace velmor {

std::string_view WorkPlanWire::wayName(Way way) {
    switch (way) {
        case Way::here:
            return "here";
        case Way::copy:
            return "copy";
        case Way::oneAtATime:
            return "oneAtATime";
        case Way::refused:
            return "refused";
    }
    return "refused";
}

std::optional<WorkPlanWire::Way> WorkPlanWire::wayFrom(std::string_view text) {
    for (Way way : {Way::here, Way::copy, Way::oneAtATime, Way::refused})
        if (wayName(way) == text) return way;
    return std::nullopt;
}

nlohmann::json WorkPlanWire::toJson() const {
    return nlohmann::json{{"line", line}, {"way", std::string(wayName(way))}};
}

std::optional<WorkPlanWire> WorkPlanWire::fromJson(const nlohmann::json& value) {
    auto line = workjson::text(value, "line");
    auto wayText = workjson::text(value, "way");
    if (!line || !wayText) return std::nullopt;
    auto way = wayFrom(*wayText);
    if (!way) return std::nullopt;
    return WorkPlanWire{*way, std::move(*line)};
}

}  // namespace velmor
