/*
 * Turns a stop record into JSON and back, with one field table driving both directions, so the
 * keys written and the keys read cannot drift apart.
 */
#include "shared/chat/ChatStopWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kStopFields = std::tuple{record::field("talk", &ChatStopWire::talk),
                                        record::field("handedOff", &ChatStopWire::handedOff)};

}  // namespace

nlohmann::json ChatStopWire::toJson() const {
    return record::write(*this, kStopFields);
}

std::optional<ChatStopWire> ChatStopWire::fromJson(const nlohmann::json& value) {
    return record::read<ChatStopWire>(value, kStopFields);
}

}  // namespace velmor
