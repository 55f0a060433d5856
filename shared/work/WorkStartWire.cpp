#include "shared/work/WorkStartWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kWorkStartWay = record::names(WorkPlanWire::wayName, WorkPlanWire::wayFrom);
constexpr auto kWorkStartFields = std::tuple{
    record::field("id", &WorkStartWire::id),       record::field("project", &WorkStartWire::project),
    record::field("words", &WorkStartWire::words), record::field("way", &WorkStartWire::way, kWorkStartWay),
    record::field("life", &WorkStartWire::life),   record::field("closed", &WorkStartWire::closed),
    record::field("model", &WorkStartWire::model),
};

}  // namespace

nlohmann::json WorkStartWire::toJson() const {
    return record::write(*this, kWorkStartFields);
}

std::optional<WorkStartWire> WorkStartWire::fromJson(const nlohmann::json& value) {
    return record::read<WorkStartWire>(value, kWorkStartFields);
}

}  // namespace velmor
