#include "shared/chat/ChatTurnWire.h"

#include "shared/chat/ChatFields.h"

namespace velmor {

using namespace chatfields;

nlohmann::json ChatTurnWire::toJson() const {
    nlohmann::json out{{"talk", talk},       {"turn", turn},    {"text", text},     {"images", images},
                       {"folders", folders}, {"life", life},    {"closed", closed}, {"data", data},
                       {"engine", engine},   {"skills", skills}};
    writeOpt(out, "dayUSD", dayUSD);
    writeOpt(out, "monthUSD", monthUSD);
    writeOpt(out, "model", model);
    writeOpt(out, "talkOnly", talkOnly);
    writeOpt(out, "hiddenNeeds", hiddenNeeds);
    return out;
}

std::optional<ChatTurnWire> ChatTurnWire::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    ChatTurnWire turn;
    bool ok = readString(value, "talk", turn.talk) && readString(value, "turn", turn.turn) &&
              readString(value, "text", turn.text) && readStrings(value, "images", turn.images) &&
              readStrings(value, "folders", turn.folders) && readString(value, "life", turn.life) &&
              readStrings(value, "closed", turn.closed) && readString(value, "data", turn.data) &&
              readString(value, "engine", turn.engine) && readString(value, "skills", turn.skills) &&
              readOptDouble(value, "dayUSD", turn.dayUSD) &&
              readOptDouble(value, "monthUSD", turn.monthUSD) && readOptString(value, "model", turn.model) &&
              readOptBool(value, "talkOnly", turn.talkOnly) &&
              readOptStrings(value, "hiddenNeeds", turn.hiddenNeeds);
    if (!ok) return std::nullopt;
    return turn;
}

}  // namespace velmor
