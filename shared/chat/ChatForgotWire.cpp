/*
 * Codes the answer about forgotten lines, a count and a sentence, to and from JSON; one field
 * table serves both directions, so the keys cannot drift apart.
 */
#include "shared/chat/ChatForgotWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kForgotFields = std::tuple{record::field("forgotten", &ChatForgotWire::forgotten),
                                          record::field("line", &ChatForgotWire::line)};

}  // namespace

nlohmann::json ChatForgotWire::toJson() const {
    return record::write(*this, kForgotFields);
}

std::optional<ChatForgotWire> ChatForgotWire::fromJson(const nlohmann::json& value) {
    return record::read<ChatForgotWire>(value, kForgotFields);
}

}  // namespace velmor
