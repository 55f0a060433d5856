#include "velmor_helper/services/CardDesk.h"

#include "shared/link/HelperVerbs.h"

namespace velmor {

std::vector<CardFacts> CardDesk::fitting(const std::vector<CardFacts>& cards, std::size_t limit) {
    auto fits = [&](std::size_t count) {
        const std::vector<CardFacts> part(cards.begin(), cards.begin() + static_cast<std::ptrdiff_t>(count));
        auto bytes = verbs::pushBytes<verbs::CardsPush>(part);
        return bytes && *bytes <= limit;
    };
    // Every card adds bytes, so the counts that fit run from none up to one: halving finds it.
    std::size_t low = 0, high = cards.size();
    while (low < high) {
        const std::size_t mid = low + (high - low + 1) / 2;
        if (fits(mid))
            low = mid;
        else
            high = mid - 1;
    }
    return {cards.begin(), cards.begin() + static_cast<std::ptrdiff_t>(low)};
}

}  // namespace velmor
