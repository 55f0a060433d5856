#include "shared/work/WorkPieceWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kWorkPieceFields = std::tuple{
    record::field("id", &WorkPieceWire::id),
};

}  // namespace

nlohmann::json WorkPieceWire::toJson() const {
    return record::write(*this, kWorkPieceFields);
}

std::optional<WorkPieceWire> WorkPieceWire::fromJson(const nlohmann::json& value) {
    return record::read<WorkPieceWire>(value, kWorkPieceFields);
}

}  // namespace velmor
