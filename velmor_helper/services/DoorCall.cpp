/*
 * Turns door calls and replies into JSON and back; one field table per type serves both
 * directions, so what is written and what is read keep to the same names.
 */
#include "velmor_helper/services/DoorCall.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// A field added to DoorCall travels only once it is listed here, since toJson and fromJson see
// nothing else.
constexpr auto kDoorCallFields = std::tuple{record::field("name", &DoorCall::name),
                                            record::field("arguments", &DoorCall::arguments, record::byName)};
constexpr auto kDoorReplyFields =
    std::tuple{record::field("ok", &DoorReply::ok), record::field("value", &DoorReply::value),
               record::field("origin", &DoorReply::origin)};

}  // namespace

nlohmann::json DoorCall::toJson() const {
    return record::write(*this, kDoorCallFields);
}

std::optional<DoorCall> DoorCall::fromJson(const nlohmann::json& value) {
    return record::read<DoorCall>(value, kDoorCallFields);
}

nlohmann::json DoorReply::toJson() const {
    return record::write(*this, kDoorReplyFields);
}

std::optional<DoorReply> DoorReply::fromJson(const nlohmann::json& value) {
    return record::read<DoorReply>(value, kDoorReplyFields);
}

}  // namespace velmor
