#pragma once
// A helper permission card as the helper link decoded it. The board only counts and shows the
// cards and reads their id; the card views read the facts.

#include <string>

#include "shared/cards/CardFacts.h"

namespace velmor {

struct BoardCard {
    std::string id;
    CardFacts facts;
    bool operator==(const BoardCard&) const = default;
};

}  // namespace velmor
