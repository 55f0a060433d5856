#include "shared/work/WorkRowWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kWorkRowState = record::names(workStateName, workStateFromName);
constexpr auto kWorkRowFields = std::tuple{
    record::field("id", &WorkRowWire::id),
    record::field("title", &WorkRowWire::title),
    record::field("project", &WorkRowWire::project),
    record::field("folder", &WorkRowWire::folder),
    record::field("copy", &WorkRowWire::copy),
    record::field("state", &WorkRowWire::state, kWorkRowState),
    record::field("startedAt", &WorkRowWire::startedAt),
    record::field("lastOutputAt", &WorkRowWire::lastOutputAt),
    record::field("quiet", &WorkRowWire::quiet),
    record::field("report", &WorkRowWire::report),
    record::field("why", &WorkRowWire::why),
    record::field("canDrive", &WorkRowWire::canDrive),
    record::field("canReopen", &WorkRowWire::canReopen),
};

}  // namespace

nlohmann::json WorkRowWire::toJson() const {
    return record::write(*this, kWorkRowFields);
}

std::optional<WorkRowWire> WorkRowWire::fromJson(const nlohmann::json& value) {
    return record::read<WorkRowWire>(value, kWorkRowFields);
}

}  // namespace velmor
