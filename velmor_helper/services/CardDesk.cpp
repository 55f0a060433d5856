#include "velmor_helper/services/CardDesk.h"

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

std::vector<CardFacts> CardDesk::fitting(const std::vector<CardFacts>& cards, std::size_t limit) {
    std::vector<CardFacts> kept;
    // "[" and "]", plus a comma before every card but the first.
    std::size_t size = 2;
    for (const auto& card : cards) {
        std::size_t one = wire::encode(card.toJson()).size() + (kept.empty() ? 0 : 1);
        if (size + one > limit) break;
        size += one;
        kept.push_back(card);
    }
    return kept;
}

}  // namespace velmor
