#pragma once
// A helper permission card as the helper link delivers it. The board only counts and shows the
// cards and reads their id; the facts stay in the link's JSON form until the card view reads them.

#include <nlohmann/json.hpp>
#include <string>

namespace velmor {

struct BoardCard {
    std::string id;
    nlohmann::json facts;
    bool operator==(const BoardCard&) const = default;
};

}  // namespace velmor
