/*
 * Turns approval cards into JSON and back, singly or as a list in text. One field table drives
 * both directions of a card, and the list functions call the single-card functions for each
 * element. Reading a list keeps two results apart: no value means there was no usable list, an
 * empty vector means the list really held no cards.
 */
#include "shared/cards/CardFacts.h"

#include <nlohmann/json.hpp>

#include "shared/json/RecordCoding.h"
#include "shared/json/WireJson.h"
#include "shared/time/WireDate.h"

namespace velmor {

namespace {

constexpr auto kCardChoice = record::names(cardChoiceName, cardChoiceFromName);

constexpr auto kCardFields = std::tuple{
    record::field("id", &CardFacts::id),
    record::field("session", &CardFacts::session),
    record::field("folder", &CardFacts::folder),
    record::field("kind", &CardFacts::kind, record::names(cardKindName, cardKindFromName)),
    record::field("tool", &CardFacts::tool),
    record::field("detail", &CardFacts::detail),
    record::field("host", &CardFacts::host),
    record::field("family", &CardFacts::family),
    record::field("server", &CardFacts::server),
    record::field("restarts", &CardFacts::restarts),
    record::field("choices", &CardFacts::choices, record::listOf(kCardChoice)),
    record::field("projectRefused", &CardFacts::projectRefused),
    record::field("late", &CardFacts::late),
    record::field("asked", &CardFacts::asked, wire::kSecondsCoder),
};

}  // namespace

nlohmann::json CardFacts::toJson() const {
    return record::write(*this, kCardFields);
}

std::optional<CardFacts> CardFacts::fromJson(const nlohmann::json& value) {
    return record::read<CardFacts>(value, kCardFields);
}

// Three cards, one of them of unknown kind, give two cards; "[]" gives an empty vector; a JSON
// object or absent text gives no value.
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

// The explicit array matters for an empty vector: a default JSON value is null, which listFromText
// refuses, while an empty array reads back as no cards.
std::string CardFacts::listToText(const std::vector<CardFacts>& cards) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : cards) list.push_back(c.toJson());
    return wire::encode(list);
}

}  // namespace velmor
