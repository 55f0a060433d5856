/*
 * Carries a turn between its struct and JSON through one table that pairs each key with a member.
 * Writer and reader both take that table, so a change to a key or a new entry reaches both at
 * once.
 */
#include "shared/chat/ChatTurnWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// A member added to the struct needs an entry here too: without one it is lost on a round trip,
// while the defaulted comparison still looks at it.
constexpr auto kTurnFields = std::tuple{record::field("talk", &ChatTurnWire::talk),
                                        record::field("turn", &ChatTurnWire::turn),
                                        record::field("text", &ChatTurnWire::text),
                                        record::field("images", &ChatTurnWire::images),
                                        record::field("folders", &ChatTurnWire::folders),
                                        record::field("life", &ChatTurnWire::life),
                                        record::field("closed", &ChatTurnWire::closed),
                                        record::field("data", &ChatTurnWire::data),
                                        record::field("engine", &ChatTurnWire::engine),
                                        record::field("skills", &ChatTurnWire::skills),
                                        record::field("dayUSD", &ChatTurnWire::dayUSD),
                                        record::field("monthUSD", &ChatTurnWire::monthUSD),
                                        record::field("model", &ChatTurnWire::model),
                                        record::field("talkOnly", &ChatTurnWire::talkOnly),
                                        record::field("hiddenNeeds", &ChatTurnWire::hiddenNeeds)};

}  // namespace

nlohmann::json ChatTurnWire::toJson() const {
    return record::write(*this, kTurnFields);
}

std::optional<ChatTurnWire> ChatTurnWire::fromJson(const nlohmann::json& value) {
    // The table holds keys and members but no limits, so a decoded turn may still break the length
    // and count rules that ChatWire::valid applies.
    return record::read<ChatTurnWire>(value, kTurnFields);
}

}  // namespace velmor
