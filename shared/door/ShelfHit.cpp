/*
 * Converts a ShelfHit to and from JSON, with one field table serving both directions.
 */
#include "shared/door/ShelfHit.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// The line number is the one entry with its own coding, record::wireWhole; the others use the
// default.
constexpr auto kHitFields = std::tuple{
    record::field("file", &ShelfHit::file), record::field("line", &ShelfHit::line, record::wireWhole),
    record::field("title", &ShelfHit::title), record::field("excerpt", &ShelfHit::excerpt),
    record::field("date", &ShelfHit::date)};

}  // namespace

nlohmann::json ShelfHit::toJson() const {
    return record::write(*this, kHitFields);
}

std::optional<ShelfHit> ShelfHit::fromJson(const nlohmann::json& value) {
    return record::read<ShelfHit>(value, kHitFields);
}

}  // namespace velmor
