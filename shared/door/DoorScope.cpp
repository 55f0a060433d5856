/*
 * Carries a DoorScope to and from JSON through one field table that both directions share.
 */
#include "shared/door/DoorScope.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// Each entry ties a JSON name to the member that holds it. Writing and reading both take this
// table, so a renamed key changes in both at once.
constexpr auto kScopeFields =
    std::tuple{record::field("session", &DoorScope::session),     record::field("life", &DoorScope::life),
               record::field("data", &DoorScope::data),           record::field("engine", &DoorScope::engine),
               record::field("skills", &DoorScope::skills),       record::field("record", &DoorScope::record),
               record::field("userWords", &DoorScope::userWords), record::field("closed", &DoorScope::closed),
               record::field("hidden", &DoorScope::hidden)};

}  // namespace

nlohmann::json DoorScope::toJson() const {
    return record::write(*this, kScopeFields);
}

std::optional<DoorScope> DoorScope::fromJson(const nlohmann::json& value) {
    return record::read<DoorScope>(value, kScopeFields);
}

}  // namespace velmor
