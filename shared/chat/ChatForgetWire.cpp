#include "shared/chat/ChatForgetWire.h"

#include "shared/chat/ChatFields.h"

namespace velmor {

using namespace chatfields;

nlohmann::json ChatForgetWire::toJson() const {
    return nlohmann::json{{"talk", talk}, {"ids", ids}};
}

std::optional<ChatForgetWire> ChatForgetWire::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    ChatForgetWire forget;
    if (!readString(value, "talk", forget.talk) || !readStrings(value, "ids", forget.ids))
        return std::nullopt;
    return forget;
}

}  // namespace velmor
