#include "shared/cards/CardFacts.h"

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"
#include "shared/time/WireDate.h"

namespace velmor {

nlohmann::json CardFacts::toJson() const {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id;
    o["session"] = session;
    o["folder"] = folder;
    o["kind"] = std::string(cardKindName(kind));
    o["tool"] = tool;
    o["detail"] = detail;
    if (host) o["host"] = *host;
    if (family) o["family"] = *family;
    if (server) o["server"] = *server;
    o["restarts"] = restarts;
    nlohmann::json list = nlohmann::json::array();
    for (auto c : choices) list.push_back(std::string(cardChoiceName(c)));
    o["choices"] = std::move(list);
    if (projectRefused) o["projectRefused"] = *projectRefused;
    o["late"] = late;
    o["asked"] = wire::toWireSeconds(asked);
    return o;
}

std::optional<CardFacts> CardFacts::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::nullopt;
    CardFacts c;
    auto id = wire::getString(o, "id");
    auto session = wire::getString(o, "session");
    auto folder = wire::getString(o, "folder");
    auto kindName = wire::getString(o, "kind");
    auto tool = wire::getString(o, "tool");
    auto detail = wire::getString(o, "detail");
    auto host = wire::optString(o, "host");
    auto family = wire::optString(o, "family");
    auto server = wire::optString(o, "server");
    auto restarts = wire::getBool(o, "restarts");
    auto refused = wire::optString(o, "projectRefused");
    auto late = wire::getBool(o, "late");
    auto asked = wire::getDouble(o, "asked");
    if (!id || !session || !folder || !kindName || !tool || !detail || !host || !family || !server ||
        !restarts || !refused || !late || !asked)
        return std::nullopt;
    auto kind = cardKindFromName(*kindName);
    auto choices = o.find("choices");
    if (!kind || choices == o.end() || !choices->is_array()) return std::nullopt;
    for (const auto& item : *choices) {
        if (!item.is_string()) return std::nullopt;
        auto choice = cardChoiceFromName(item.get<std::string>());
        if (!choice) return std::nullopt;
        c.choices.push_back(*choice);
    }
    c.id = *id;
    c.session = *session;
    c.folder = *folder;
    c.kind = *kind;
    c.tool = *tool;
    c.detail = *detail;
    c.host = *host;
    c.family = *family;
    c.server = *server;
    c.restarts = *restarts;
    c.projectRefused = *refused;
    c.late = *late;
    c.asked = wire::fromWireSeconds(*asked);
    return c;
}

std::optional<std::vector<CardFacts>> CardFacts::listFromText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto parsed = wire::parse(*text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<CardFacts> cards;
    for (const auto& item : *parsed) {
        // One card a newer or older peer shapes differently must not hide the others.
        if (auto card = fromJson(item)) cards.push_back(std::move(*card));
    }
    // A list none of whose cards can be read is no list: it must not clear the cards shown.
    if (cards.empty() && !parsed->empty()) return std::nullopt;
    return cards;
}

std::string CardFacts::listToText(const std::vector<CardFacts>& cards) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : cards) list.push_back(c.toJson());
    return wire::encode(list);
}

}  // namespace velmor
