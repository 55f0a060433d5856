#include "shared/chat/ChatStopWire.h"

#include "shared/chat/ChatFields.h"

namespace velmor {

using namespace chatfields;

nlohmann::json ChatStopWire::toJson() const {
    nlohmann::json out{{"talk", talk}};
    writeOpt(out, "handedOff", handedOff);
    return out;
}

std::optional<ChatStopWire> ChatStopWire::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    ChatStopWire stop;
    if (!readString(value, "talk", stop.talk) || !readOptBool(value, "handedOff", stop.handedOff))
        return std::nullopt;
    return stop;
}

}  // namespace velmor
