#pragma once
// What the chat host does after a card was answered once its call had stopped waiting (or when
// allowing it needs a new start): start the session again with a host added, or tell its AI
// to go on with the step it was told to wait on.

#include <optional>
#include <string>

#include "shared/cards/CardFacts.h"

namespace velmor {

struct CardFollow {
    enum class Kind { RestartWithPlace, ContinueSession };
    Kind kind = Kind::ContinueSession;
    std::string session;
    std::string host;               // RestartWithPlace only
    std::optional<CardFacts> card;  // the card the AI was told to wait on, when it was

    static CardFollow restartWithPlace(std::string session, std::string host, std::optional<CardFacts> card) {
        return {Kind::RestartWithPlace, std::move(session), std::move(host), std::move(card)};
    }
    static CardFollow continueSession(CardFacts card) {
        std::string session = card.session;
        return {Kind::ContinueSession, std::move(session), {}, std::move(card)};
    }
    bool operator==(const CardFollow&) const = default;
};

}  // namespace velmor
