/*
 * Codes a proposed act to and from JSON through one field table, which ties each key to its member
 * for both directions.
 */
#include "shared/chat/ChatActWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// "kind" and "origin" are plain strings here, without a name coder as enum fields have, so this
// table does not limit them to the known words; code that acts on them must expect others.
constexpr auto kActFields = std::tuple{record::field("id", &ChatActWire::id),
                                       record::field("kind", &ChatActWire::kind),
                                       record::field("text", &ChatActWire::text),
                                       record::field("when", &ChatActWire::when),
                                       record::field("replaces", &ChatActWire::replaces),
                                       record::field("own", &ChatActWire::own),
                                       record::field("origin", &ChatActWire::origin),
                                       record::field("typo", &ChatActWire::typo),
                                       record::field("reports", &ChatActWire::reports)};

}  // namespace

nlohmann::json ChatActWire::toJson() const {
    return record::write(*this, kActFields);
}

std::optional<ChatActWire> ChatActWire::fromJson(const nlohmann::json& value) {
    return record::read<ChatActWire>(value, kActFields);
}

}  // namespace velmor
