/*
 * Codes a conversation's kept lines to and from JSON through one field table, with each line a
 * ChatLineWire record of its own.
 */
#include "shared/chat/ChatLinesWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kLinesFields =
    std::tuple{record::field("talk", &ChatLinesWire::talk), record::field("lines", &ChatLinesWire::lines)};

}  // namespace

nlohmann::json ChatLinesWire::toJson() const {
    return record::write(*this, kLinesFields);
}

std::optional<ChatLinesWire> ChatLinesWire::fromJson(const nlohmann::json& value) {
    return record::read<ChatLinesWire>(value, kLinesFields);
}

}  // namespace velmor
