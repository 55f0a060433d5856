/*
 * Converts a ShelfRefusal to and from JSON through a shared table of one field.
 */
#include "shared/door/ShelfRefusal.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// Both directions read the key from here, so they cannot disagree on it.
constexpr auto kRefusalFields = std::tuple{record::field("line", &ShelfRefusal::line)};

}  // namespace

nlohmann::json ShelfRefusal::toJson() const {
    return record::write(*this, kRefusalFields);
}

std::optional<ShelfRefusal> ShelfRefusal::fromJson(const nlohmann::json& value) {
    return record::read<ShelfRefusal>(value, kRefusalFields);
}

}  // namespace velmor
