#pragma once
// The person's answer to one card, sent to the helper as the payload of "answer".

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "shared/cards/CardChoice.h"

namespace velmor {

struct CardAnswerWire {
    std::string card;
    CardChoice choice = CardChoice::No;

    bool operator==(const CardAnswerWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<CardAnswerWire> fromJson(const nlohmann::json& value);

    // {"card":…,"choice":…}, keys sorted.
    std::string toText() const;
    static std::optional<CardAnswerWire> fromText(const std::string& text);
};

}  // namespace velmor
