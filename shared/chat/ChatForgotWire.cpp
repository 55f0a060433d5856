#include "shared/chat/ChatForgotWire.h"

#include "shared/chat/ChatFields.h"

namespace velmor {

using namespace chatfields;

nlohmann::json ChatForgotWire::toJson() const {
    return nlohmann::json{{"forgotten", forgotten}, {"line", line}};
}

std::optional<ChatForgotWire> ChatForgotWire::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    ChatForgotWire forgot;
    if (!readInt(value, "forgotten", forgot.forgotten) || !readString(value, "line", forgot.line))
        return std::nullopt;
    return forgot;
}

}  // namespace velmor
