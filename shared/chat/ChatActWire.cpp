#include "shared/chat/ChatActWire.h"

#include "shared/chat/ChatFields.h"

namespace velmor {

using namespace chatfields;

nlohmann::json ChatActWire::toJson() const {
    nlohmann::json out{{"id", id}, {"kind", kind}, {"text", text}, {"own", own}, {"origin", origin}};
    writeOpt(out, "when", when);
    writeOpt(out, "replaces", replaces);
    writeOpt(out, "typo", typo);
    writeOpt(out, "reports", reports);
    return out;
}

std::optional<ChatActWire> ChatActWire::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    ChatActWire act;
    bool ok = readString(value, "id", act.id) && readString(value, "kind", act.kind) &&
              readString(value, "text", act.text) && readOptString(value, "when", act.when) &&
              readOptString(value, "replaces", act.replaces) && readBool(value, "own", act.own) &&
              readString(value, "origin", act.origin) && readOptBool(value, "typo", act.typo) &&
              readOptString(value, "reports", act.reports);
    if (!ok) return std::nullopt;
    return act;
}

}  // namespace velmor
