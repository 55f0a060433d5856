/*
 * Turns a card answer into JSON or text and back. One field table drives both directions, and the
 * text functions only wrap the JSON ones: text that does not parse as an object gives no value,
 * just like an object whose fields do not read.
 */
#include "shared/cards/CardAnswerWire.h"

#include <nlohmann/json.hpp>

#include "shared/json/RecordCoding.h"
#include "shared/json/WireJson.h"

namespace velmor {

namespace {

constexpr auto kAnswerFields = std::tuple{
    record::field("card", &CardAnswerWire::card),
    record::field("choice", &CardAnswerWire::choice, record::names(cardChoiceName, cardChoiceFromName))};

}  // namespace

nlohmann::json CardAnswerWire::toJson() const {
    return record::write(*this, kAnswerFields);
}

std::optional<CardAnswerWire> CardAnswerWire::fromJson(const nlohmann::json& value) {
    return record::read<CardAnswerWire>(value, kAnswerFields);
}

std::string CardAnswerWire::toText() const {
    return wire::encode(toJson());
}

std::optional<CardAnswerWire> CardAnswerWire::fromText(const std::string& text) {
    auto parsed = wire::parseObject(text);
    if (!parsed) return std::nullopt;
    return fromJson(parsed.value());
}

}  // namespace velmor
