/*
 * Codes one chat event to and from JSON through a single field table, in which the two enums
 * travel by name and the step and the act are records of their own.
 */
#include "shared/chat/ChatEventWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// Sending names and not numbers lets the enum cases be reordered without changing the wire.
constexpr auto kEventKind = record::names(chatEventKindName, chatEventKindFromName);
constexpr auto kEndReason = record::names(turnEndReasonName, turnEndReasonFromName);

// Nothing here ties a field to a kind: the table lists "step" for a text event as well, so the
// code that builds an event must fill only the fields its kind uses.
constexpr auto kEventFields = std::tuple{record::field("talk", &ChatEventWire::talk),
                                         record::field("turn", &ChatEventWire::turn),
                                         record::field("kind", &ChatEventWire::kind, kEventKind),
                                         record::field("text", &ChatEventWire::text),
                                         record::field("step", &ChatEventWire::step),
                                         record::field("failed", &ChatEventWire::failed),
                                         record::field("reason", &ChatEventWire::reason, kEndReason),
                                         record::field("line", &ChatEventWire::line),
                                         record::field("follow", &ChatEventWire::follow),
                                         record::field("act", &ChatEventWire::act)};

}  // namespace

nlohmann::json ChatEventWire::toJson() const {
    return record::write(*this, kEventFields);
}

std::optional<ChatEventWire> ChatEventWire::fromJson(const nlohmann::json& value) {
    return record::read<ChatEventWire>(value, kEventFields);
}

}  // namespace velmor
