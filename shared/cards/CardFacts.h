#pragma once
// One approval card as the helper sends it to the application. Plain value with JSON coding:
// keys equal the field names, absent optionals are left out, `asked` is seconds since
// 2001-01-01 UTC. Decoding needs every non-optional field and refuses an unknown kind or choice.

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/cards/CardChoice.h"
#include "shared/cards/CardKind.h"

namespace velmor {

struct CardFacts {
    std::string id;
    std::string session;
    std::string folder;
    CardKind kind = CardKind::Exit;
    std::string tool;
    std::string detail;
    std::optional<std::string> host;
    std::optional<std::string> family;
    std::optional<std::string> server;
    bool restarts = false;
    std::vector<CardChoice> choices;
    std::optional<std::string> projectRefused;
    bool late = false;
    std::chrono::system_clock::time_point asked{};

    bool operator==(const CardFacts&) const = default;

    nlohmann::json toJson() const;
    static std::optional<CardFacts> fromJson(const nlohmann::json& value);

    // A JSON list of cards, decoded card by card: a card that does not decode (an unknown kind, a
    // missing field) is dropped and the others kept. Nothing when the text is not a JSON list, or
    // when no card of a non-empty list can be read.
    static std::optional<std::vector<CardFacts>> listFromText(const std::optional<std::string>& text);
    static std::string listToText(const std::vector<CardFacts>& cards);
};

}  // namespace velmor
