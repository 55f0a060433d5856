#pragma once
// One hit of a notes search: the note file as the door's path check resolved it, the line of the
// hit, its title ("note" when the search gave none), its lines joined with single spaces, and the
// day the note last changed (yyyy-MM-dd) when that could be read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace velmor {

struct ShelfHit {
    std::string file;
    std::int64_t line = 1;
    std::string title;
    std::string excerpt;
    std::optional<std::string> date;

    bool operator==(const ShelfHit&) const = default;
    nlohmann::json toJson() const;
    static std::optional<ShelfHit> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
