/*
 * Carries the argument list under a single key through a field table shared by both directions;
 * the required first word is not checked here.
 */
#include "shared/work/WorkDriveWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kWorkDriveFields = std::tuple{
    record::field("arguments", &WorkDriveWire::arguments),
};

}  // namespace

nlohmann::json WorkDriveWire::toJson() const {
    return record::write(*this, kWorkDriveFields);
}

std::optional<WorkDriveWire> WorkDriveWire::fromJson(const nlohmann::json& value) {
    return record::read<WorkDriveWire>(value, kWorkDriveFields);
}

}  // namespace velmor
