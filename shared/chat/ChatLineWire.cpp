#include "shared/chat/ChatLineWire.h"

#include "shared/chat/ChatFields.h"

namespace velmor {

using namespace chatfields;

nlohmann::json ChatLineWire::toJson() const {
    nlohmann::json out{{"at", at}, {"who", who}, {"text", text}};
    writeOpt(out, "session", session);
    writeOpt(out, "folder", folder);
    writeOpt(out, "id", id);
    writeOpt(out, "origin", origin);
    return out;
}

std::optional<ChatLineWire> ChatLineWire::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    ChatLineWire line;
    bool ok = readString(value, "at", line.at) && readString(value, "who", line.who) &&
              readString(value, "text", line.text) && readOptString(value, "session", line.session) &&
              readOptString(value, "folder", line.folder) && readOptString(value, "id", line.id) &&
              readOptString(value, "origin", line.origin);
    if (!ok) return std::nullopt;
    return line;
}

}  // namespace velmor
