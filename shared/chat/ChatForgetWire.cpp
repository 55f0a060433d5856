/*
 * Codes the request to forget kept lines, a conversation and its line ids, to and from JSON
 * through one field table used both ways.
 */
#include "shared/chat/ChatForgetWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kForgetFields =
    std::tuple{record::field("talk", &ChatForgetWire::talk), record::field("ids", &ChatForgetWire::ids)};

}  // namespace

nlohmann::json ChatForgetWire::toJson() const {
    return record::write(*this, kForgetFields);
}

std::optional<ChatForgetWire> ChatForgetWire::fromJson(const nlohmann::json& value) {
    return record::read<ChatForgetWire>(value, kForgetFields);
}

}  // namespace velmor
