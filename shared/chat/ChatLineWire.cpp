/*
 * Codes one kept line to and from JSON through one field table. The time and the speaker pass as
 * plain text: this code neither parses "at" nor checks "who" against the known speakers.
 */
#include "shared/chat/ChatLineWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kLineFields = std::tuple{
    record::field("at", &ChatLineWire::at),         record::field("who", &ChatLineWire::who),
    record::field("text", &ChatLineWire::text),     record::field("session", &ChatLineWire::session),
    record::field("folder", &ChatLineWire::folder), record::field("id", &ChatLineWire::id),
    record::field("origin", &ChatLineWire::origin)};

}  // namespace

nlohmann::json ChatLineWire::toJson() const {
    return record::write(*this, kLineFields);
}

std::optional<ChatLineWire> ChatLineWire::fromJson(const nlohmann::json& value) {
    return record::read<ChatLineWire>(value, kLineFields);
}

}  // namespace velmor
