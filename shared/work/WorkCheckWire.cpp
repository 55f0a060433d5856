/*
 * Keeps the JSON keys of the record in one field table that writing and reading both go through,
 * so a key is changed in one place.
 */
#include "shared/work/WorkCheckWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kWorkCheckFields = std::tuple{
    record::field("project", &WorkCheckWire::project),
    record::field("closed", &WorkCheckWire::closed),
};

}  // namespace

nlohmann::json WorkCheckWire::toJson() const {
    return record::write(*this, kWorkCheckFields);
}

std::optional<WorkCheckWire> WorkCheckWire::fromJson(const nlohmann::json& value) {
    return record::read<WorkCheckWire>(value, kWorkCheckFields);
}

}  // namespace velmor
