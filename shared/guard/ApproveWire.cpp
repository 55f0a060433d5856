/*
 * Codes the request under the single key "request", with one field table serving both directions
 * so that the two ends agree on the form.
 */
#include "shared/guard/ApproveWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kApproveWireFields = std::tuple{record::field("request", &ApproveWire::request)};

}  // namespace

nlohmann::json ApproveWire::toJson() const {
    return record::write(*this, kApproveWireFields);
}

std::optional<ApproveWire> ApproveWire::fromJson(const nlohmann::json& value) {
    return record::read<ApproveWire>(value, kApproveWireFields);
}

}  // namespace velmor
