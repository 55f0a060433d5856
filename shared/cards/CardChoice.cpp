/*
 * Maps each card choice to its wire word and back. Both functions must know the same words, or a
 * choice written by one is refused by the other.
 */
#include "shared/cards/CardChoice.h"

namespace velmor {

std::string_view cardChoiceName(CardChoice choice) {
    switch (choice) {
        case CardChoice::Once:
            return "once";
        case CardChoice::Project:
            return "project";
        case CardChoice::No:
            return "no";
    }
    return "no";
}

std::optional<CardChoice> cardChoiceFromName(std::string_view name) {
    if (name == "once") return CardChoice::Once;
    if (name == "project") return CardChoice::Project;
    if (name == "no") return CardChoice::No;
    return std::nullopt;
}

}  // namespace velmor
