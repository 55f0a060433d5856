/*
 * Converts a door act to JSON and back through one shared field table, so both directions agree on
 * the names.
 */
#include "velmor_helper/door/DoorAct.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// A new member of the struct needs a line here, or it is lost on the way through JSON.
constexpr auto kDoorActFields = std::tuple{
    record::field("kind", &DoorAct::kind,
                  record::names([](ActKind kind) { return rawValue(kind); }, actKindFromRaw)),
    record::field("text", &DoorAct::text),
    record::field("when", &DoorAct::when),
    record::field("replaces", &DoorAct::replaces),
    record::field("reports", &DoorAct::reports),
};

}  // namespace

nlohmann::json DoorAct::toJson() const {
    return record::write(*this, kDoorActFields);
}

std::optional<DoorAct> DoorAct::fromJson(const nlohmann::json& value) {
    return record::read<DoorAct>(value, kDoorActFields);
}

}  // namespace velmor
