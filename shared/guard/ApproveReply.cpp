/*
 * Turns the answer into JSON and back through one field table, so writing and reading cannot drift
 * apart on a key or on the member it fills.
 */
#include "shared/guard/ApproveReply.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kApproveReplyFields = std::tuple{record::field("allow", &ApproveReply::allow),
                                                record::field("message", &ApproveReply::message)};

}  // namespace

nlohmann::json ApproveReply::toJson() const {
    return record::write(*this, kApproveReplyFields);
}

std::optional<ApproveReply> ApproveReply::fromJson(const nlohmann::json& value) {
    return record::read<ApproveReply>(value, kApproveReplyFields);
}

}  // namespace velmor
