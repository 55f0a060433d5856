#include "shared/chat/ChatEventWire.h"

#include "shared/chat/ChatFields.h"

namespace velmor {

using namespace chatfields;

nlohmann::json ChatEventWire::toJson() const {
    nlohmann::json out{{"talk", talk}, {"turn", turn}, {"kind", chatEventKindName(kind)}};
    writeOpt(out, "text", text);
    if (step) out["step"] = step->toJson();
    writeOpt(out, "failed", failed);
    if (reason) out["reason"] = turnEndReasonName(*reason);
    writeOpt(out, "line", line);
    writeOpt(out, "follow", follow);
    if (act) out["act"] = act->toJson();
    return out;
}

namespace {

template <typename Record>
bool readOptRecord(const nlohmann::json& object, const char* key, std::optional<Record>& out) {
    out.reset();
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    out = Record::fromJson(*found);
    return out.has_value();
}

}  // namespace

std::optional<ChatEventWire> ChatEventWire::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    ChatEventWire event;
    std::string kind;
    std::optional<std::string> reason;
    bool ok = readString(value, "talk", event.talk) && readString(value, "turn", event.turn) &&
              readString(value, "kind", kind) && readOptString(value, "text", event.text) &&
              readOptRecord(value, "step", event.step) && readOptBool(value, "failed", event.failed) &&
              readOptString(value, "reason", reason) && readOptString(value, "line", event.line) &&
              readOptBool(value, "follow", event.follow) && readOptRecord(value, "act", event.act);
    if (!ok) return std::nullopt;
    auto known = chatEventKindFromName(kind);
    if (!known) return std::nullopt;
    event.kind = *known;
    if (reason) {
        event.reason = turnEndReasonFromName(*reason);
        if (!event.reason) return std::nullopt;
    }
    return event;
}

}  // namespace velmor
