#include "shared/work/WorkPlanWire.h"

#include "shared/json/RecordCoding.h"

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

namespace {

constexpr auto kWorkPlanFields = std::tuple{
    record::field("way", &WorkPlanWire::way, record::names(WorkPlanWire::wayName, WorkPlanWire::wayFrom)),
    record::field("line", &WorkPlanWire::line),
};

}  // namespace

nlohmann::json WorkPlanWire::toJson() const {
    return record::write(*this, kWorkPlanFields);
}

std::optional<WorkPlanWire> WorkPlanWire::fromJson(const nlohmann::json& value) {
    return record::read<WorkPlanWire>(value, kWorkPlanFields);
}

}  // namespace velmor
