/*
 * Codes the note replacement request to and from JSON through one field table.
 */
#include "shared/chat/ChatReplacedWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// The key "new" maps to the member newer because new is a C++ keyword and cannot name a member.
constexpr auto kReplacedFields = std::tuple{
    record::field("data", &ChatReplacedWire::data), record::field("old", &ChatReplacedWire::old),
    record::field("new", &ChatReplacedWire::newer), record::field("undo", &ChatReplacedWire::undo)};

}  // namespace

nlohmann::json ChatReplacedWire::toJson() const {
    return record::write(*this, kReplacedFields);
}

std::optional<ChatReplacedWire> ChatReplacedWire::fromJson(const nlohmann::json& value) {
    return record::read<ChatReplacedWire>(value, kReplacedFields);
}

}  // namespace velmor
