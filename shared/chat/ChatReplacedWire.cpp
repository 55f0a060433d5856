#include "shared/chat/ChatReplacedWire.h"

#include "shared/chat/ChatFields.h"

namespace velmor {

using namespace chatfields;

nlohmann::json ChatReplacedWire::toJson() const {
    nlohmann::json out{{"data", data}, {"old", old}, {"new", newer}};
    writeOpt(out, "undo", undo);
    return out;
}

std::optional<ChatReplacedWire> ChatReplacedWire::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    ChatReplacedWire replaced;
    if (!readString(value, "data", replaced.data) || !readString(value, "old", replaced.old) ||
        !readString(value, "new", replaced.newer) || !readOptBool(value, "undo", replaced.undo))
        return std::nullopt;
    return replaced;
}

}  // namespace velmor
