#include "shared/chat/ChatStopWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kFields = std::tuple{record::field("talk", &ChatStopWire::talk),
                                    record::field("handedOff", &ChatStopWire::handedOff)};

}  // namespace

nlohmann::json ChatStopWire::toJson() const {
    return record::write(*this, kFields);
}

std::optional<ChatStopWire> ChatStopWire::fromJson(const nlohmann::json& value) {
    return record::read<ChatStopWire>(value, kFields);
}

}  // namespace velmor
