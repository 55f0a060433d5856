#include "shared/cards/CardAnswerWire.h"

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

std::string CardAnswerWire::toText() const {
    return wire::encode(nlohmann::json{{"card", card}, {"choice", std::string(cardChoiceName(choice))}});
}

std::optional<CardAnswerWire> CardAnswerWire::fromText(const std::string& text) {
    auto parsed = wire::parseObject(text);
    if (!parsed) return std::nullopt;
    auto card = wire::getString(*parsed, "card");
    auto choiceName = wire::getString(*parsed, "choice");
    if (!card || !choiceName) return std::nullopt;
    auto choice = cardChoiceFromName(*choiceName);
    if (!choice) return std::nullopt;
    return CardAnswerWire{*card, *choice};
}

}  // namespace velmor
