/*
 * Codes the run's settings through one field table shared by both directions; only writing has a
 * check of its own ahead of the table.
 */
#include "shared/guard/GuardLocal.h"

#include <cmath>

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kGuardLocalFields = std::tuple{
    record::field("session", &GuardLocal::session),
    record::field("helperFolder", &GuardLocal::helperFolder),
    record::field("keyFile", &GuardLocal::keyFile),
    record::field("denied", &GuardLocal::denied),
    record::field("deniedWrite", &GuardLocal::deniedWrite),
    record::field("handIn", &GuardLocal::handIn),
    record::field("localOnly", &GuardLocal::localOnly),
    record::field("askWait", &GuardLocal::askWait),
};

}  // namespace

std::optional<nlohmann::json> GuardLocal::toJson() const {
    // Checked before writing because nlohmann would print NaN or infinity as null, losing the
    // wait. An absent wait passes the check.
    if (askWait && !std::isfinite(*askWait)) return std::nullopt;
    return record::write(*this, kGuardLocalFields);
}

std::optional<GuardLocal> GuardLocal::fromJson(const nlohmann::json& value) {
    return record::read<GuardLocal>(value, kGuardLocalFields);
}

}  // namespace velmor
