#include "shared/work/WorkListWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kWorkListFields = std::tuple{
    record::field("rows", &WorkListWire::rows),
    record::field("quietNow", &WorkListWire::quietNow),
    record::field("damaged", &WorkListWire::damaged),
};

}  // namespace

nlohmann::json WorkListWire::toJson() const {
    return record::write(*this, kWorkListFields);
}

std::optional<WorkListWire> WorkListWire::fromJson(const nlohmann::json& value) {
    return record::read<WorkListWire>(value, kWorkListFields);
}

}  // namespace velmor
